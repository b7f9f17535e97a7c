// SPDX-License-Identifier: MIT
// Fuzz target for the settings file reader and writer. Each input is written
// to a file and loaded twice: with ':' and with its own first byte as the
// separator, so that NUL, white-space and byte-order-mark bytes get their
// turn. Every load is checked against a small independent model of the file
// format, then saved, the saved bytes checked, loaded again and checked
// against the round-trip rule: what a load gives back survives a save and a
// load unchanged, unless the saved file happens to begin with a byte-order
// mark, which the second load skips.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "settings/settings.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

const std::string kByteOrderMark = "\xEF\xBB\xBF";
#ifdef _WIN32
const std::string kEol = "\r\n";
#else
const std::string kEol = "\n";
#endif

std::string Trim(const std::string &text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsWhite(text[begin])) {
    ++begin;
  }
  while (end > begin && IsWhite(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// The file format as a reader sees it. Empty lines never hold a separator,
// so a CR LF pair may count as two line ends here.
Entries ModelLoad(std::string bytes, char separator) {
  if (bytes.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
    bytes.erase(0, kByteOrderMark.size());
  }
  Entries entries;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find_first_of(std::string("\r\n\0", 3), start);
    if (end == std::string::npos) {
      end = bytes.size();
    }
    const std::string line = bytes.substr(start, end - start);
    const size_t split = line.find(separator);
    if (split != std::string::npos) {
      entries.emplace_back(Trim(line.substr(0, split)),
                           Trim(line.substr(split + 1)));
    }
    start = end + 1;
  }
  return entries;
}

std::string ModelSave(const Entries &entries, char separator) {
  std::string bytes;
  for (const auto &[key, value] : entries) {
    bytes += key + separator + " " + value + kEol;
  }
  return bytes;
}

Entries EntriesOf(SettingsStore store) {
  Entries result;
  const SettingEntry *entries = static_cast<const SettingEntry *>(store.data);
  for (uint32_t i = 0; i < store.count; ++i) {
    result.emplace_back(entries[i].key, entries[i].value);
  }
  return result;
}

// Returns a scratch file name in the temporary directory that no other
// process is likely to pick. The file is removed after every input, so
// nothing is left behind however the fuzzer ends.
std::string ScratchPath(const char *tag) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch();
  const std::string name = "settings_fuzz_" + std::string(tag) + "_" +
                           std::to_string(std::random_device{}()) + "_" +
                           std::to_string(stamp.count());
  std::error_code error;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  Check(!error, "no temporary directory");
  return (dir / name).string();
}

const std::string &InputPath() {
  static const std::string path = ScratchPath("in");
  return path;
}

const std::string &SavedPath() {
  static const std::string path = ScratchPath("saved");
  return path;
}

void RoundTrip(const std::string &input, char separator) {
  SettingsStore store = settings_load(InputPath().c_str(), separator);
  const Entries loaded = EntriesOf(store);
  Check(loaded == ModelLoad(input, separator), "load differs from the model");

  Check(settings_save(store, SavedPath().c_str(), separator) == 1,
        "save failed");
  settings_free(store);
  const std::string saved = ReadAll(SavedPath());
  Check(saved == ModelSave(loaded, separator), "saved bytes differ");

  SettingsStore again = settings_load(SavedPath().c_str(), separator);
  const Entries reloaded = EntriesOf(again);
  settings_free(again);
  Check(reloaded == ModelLoad(saved, separator),
        "second load differs from the model");
  if (saved.compare(0, kByteOrderMark.size(), kByteOrderMark) != 0) {
    Check(reloaded == loaded, "save and load changed the entries");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  FILE *file = fopen(InputPath().c_str(), "wb");
  Check(file != nullptr, "input file cannot be written");
  Check(fwrite(input.data(), 1, input.size(), file) == input.size(),
        "input file cannot be written");
  Check(fclose(file) == 0, "input file cannot be written");

  RoundTrip(input, ':');
  if (size > 0 && data[0] != ':') {
    RoundTrip(input, static_cast<char>(data[0]));
  }
  remove(InputPath().c_str());
  remove(SavedPath().c_str());
  return 0;
}
