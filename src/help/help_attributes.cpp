// The named attributes of one help database file: setting, replacing and
// deleting them, and reading one into the caller's buffer. "readonly" is the
// read-only bit of the file's header rather than a record.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "help/help_db.h"

namespace {

constexpr const char kMsgNoSuchAttribute[] = "deleting non-existant attribute";
constexpr const char kMsgCannotOpen[] = "could not open help database";
constexpr const char kMsgCannotClose[] = "could not close help database";
// A file too short for a header gives no handle and no message of its own.
constexpr const char kMsgNoHeader[] = "not a help database";

constexpr const char kLabelSet[] = "setting attributes of ";
constexpr const char kLabelGet[] = "getting attributes of ";

constexpr const char kReadOnlyAttribute[] = "readonly";
constexpr uint32_t kReadOnlyBit = 1;

void ReportAttributeFailure(KbtreeErrorCallback onError, const char *text) {
  (onError != nullptr ? onError : ReportHelpFatalError)(text);
}

// A file opened for reading only: the handle and its descriptor. Reads take
// no lock.
struct HelpReadFile {
  kbtree *tree = nullptr;
  int descriptor = -1;
};

void OpenHelpFileForReading(const char *path, HelpReadFile *file) {
  do file->descriptor = open(path, O_RDONLY | O_CLOEXEC);
  while (file->descriptor < 0 && errno == EINTR);
  if (file->descriptor < 0) RaiseHelpError(kMsgCannotOpen);
  file->tree = kbtree_open(file->descriptor, 0, kHelpCompareTable, RaiseHelpError);
  if (file->tree == nullptr) RaiseHelpError(kMsgNoHeader);
}

// Raises only when the descriptor's close fails and raise is set.
void CloseHelpReadFile(HelpReadFile *file, bool raise) {
  if (file->tree != nullptr) CloseKbtree(file->tree);
  file->tree = nullptr;
  if (file->descriptor < 0) return;
  int descriptor = file->descriptor;
  file->descriptor = -1;
  if (close(descriptor) != 0 && errno != EINTR && raise) RaiseHelpError(kMsgCannotClose);
}

int CopyValue(void *user, int, const char *, int dataLength, const char *data) {
  static_cast<std::string *>(user)->assign(data, strnlen(data, size_t(dataLength)));
  return 1;
}

}  // namespace

void kvrhelp_setattribute(const char *path, const char *name, const char *value, KbtreeErrorCallback onError) {
  HelpUpdateFile file{nullptr, -1, 0, 1};
  RunHelpCall<void>(
      kLabelSet, path,
      [&] {
        file = OpenHelpFileForUpdate(path, false);
        const std::string key = name != nullptr ? name : "";
        if (key == kReadOnlyAttribute) {
          uint32_t flags = GetKbtreeFlags(file.tree);
          SetKbtreeFlags(file.tree, value != nullptr ? flags | kReadOnlyBit : flags & ~kReadOnlyBit);
        } else {
          bool present =
              GetKbtreeEntry(file.tree, AttributeTree, int(key.size()), key.data(), HdbPresent, nullptr) != 0;
          if (value == nullptr) {
            if (!present) RaiseHelpError(kMsgNoSuchAttribute);
            DeleteKbtreeEntry(file.tree, AttributeTree, int(key.size()), key.data());
          } else if (present) {
            ReplaceKbtreeEntry(file.tree, AttributeTree, int(key.size()), key.data(), int(strlen(value)) + 1, value);
          } else {
            InsertKbtreeEntry(file.tree, AttributeTree, int(key.size()), key.data(), int(strlen(value)) + 1, value);
          }
        }
        CloseHelpFile(&file);
      },
      [&] {
        try {
          CloseHelpFile(&file);
        } catch (const HelpDatabaseTrap &) {
        }
      },
      [&](const char *text) { ReportAttributeFailure(onError, text); });
}

char *kvrhelp_getattribute(const char *path, const char *name, char *buffer, int length, KbtreeErrorCallback onError) {
  HelpReadFile file;
  return RunHelpCall<char *>(
      kLabelGet, path,
      [&]() -> char * {
        OpenHelpFileForReading(path, &file);
        const std::string key = name != nullptr ? name : "";
        bool found;
        std::string value;
        if (key == kReadOnlyAttribute)
          found = (GetKbtreeFlags(file.tree) & kReadOnlyBit) != 0;
        else
          found = GetKbtreeEntry(file.tree, AttributeTree, int(key.size()), key.data(), CopyValue, &value) != 0;
        CloseHelpReadFile(&file, true);
        // Without room for a zero byte the buffer cannot hold even an
        // empty text.
        if (!found || buffer == nullptr || length < 1) return nullptr;
        size_t copied = value.size() < size_t(length) - 1 ? value.size() : size_t(length) - 1;
        memcpy(buffer, value.data(), copied);
        memset(buffer + copied, 0, size_t(length) - copied);
        return buffer;
      },
      [&] { CloseHelpReadFile(&file, false); },
      [&](const char *text) -> char * {
        ReportAttributeFailure(onError, text);
        return nullptr;
      });
}
