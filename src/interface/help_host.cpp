// The help host API: a host sets the help databases, shows a topic as text or
// HTML through its own writer, walks the browsers and the wizard lines of a
// topic and searches. Each entry runs under a trap of its own and answers
// null or the message of the error that stopped it; nothing unwinds into the
// host.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "eval/errors.h"
#include "eval/execution.h"
#include "help/help.h"
#include "interface/hostapi.h"
#include "interface/kovra_host.h"

namespace {

constexpr char kMsgOutOfMemory[] = "out of memory";
constexpr char kMsgHelpFailed[] = "help operation failed";
constexpr int kHtmlFlag = 2;

// The text of the last failed entry: a heap copy, or the constant above when
// none could be made; it lives until the next help entry.
const char *HelpErrorText = nullptr;

void ForgetHelpError() {
  if (HelpErrorText != nullptr && HelpErrorText != kMsgOutOfMemory) free(const_cast<char *>(HelpErrorText));
  HelpErrorText = nullptr;
}

void KeepHelpError(const char *message) {
  char *copy = strdup(message != nullptr ? message : "");
  HelpErrorText = copy != nullptr ? copy : kMsgOutOfMemory;
}

const char *Shown(const char *text) { return text != nullptr ? text : ""; }

// Runs one help operation: the previous error text goes first; a kernel
// error of any kind, a help database error or a failed allocation becomes
// the entry's answer, and the session's error names stay as they were.
// An entry refused inside a help callback answers the constant refusal and
// leaves the text of the entry that runs the callback alone.
template <class F>
const char *RunHelpEntry(const char *entry, F &&body) {
  {
    HelpEntryLock lock;
    if (!lock.held()) {
      KOVRA_TRACE(entry, "return(\"%s\")", kMsgHelpReentered);
      return kMsgHelpReentered;
    }
    ForgetHelpError();
    {
      HelpInterruptPolling polling;
      _ThreadLocalData *state = CurrentThreadState();
      ErrorNameValues saved = SaveErrorNames(state);
      try {
        int jump = RunTrapped([&] {
          try {
            body();
          } catch (const HelpDatabaseTrap &trap) {
            KeepHelpError(trap.message);
          }
        });
        if (jump != 0) KeepHelpError(jump == kJumpError ? LastErrorMessage(state) : kMsgHelpFailed);
      } catch (const std::bad_alloc &) {
        KeepHelpError(kMsgOutOfMemory);
      } catch (...) {
        KeepHelpError(kMsgHelpFailed);
      }
      RestoreErrorNames(saved, state);
    }
  }
  if (HelpErrorText == nullptr)
    KOVRA_TRACE(entry, "return(NULL)");
  else
    KOVRA_TRACE(entry, "return(\"%s\")", HelpErrorText);
  return HelpErrorText;
}

// The path text as one NAME first, then each comma-separated piece as a
// NAME of its own (n commas give n + 1 pieces, empty ones included).
DAG HelpPathNames(const char *path) {
  std::string text = Shown(path);
  naminstall(text.c_str());
  DAG names = NewExpseqOf(0);
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    names = Append2(names, naminstall(piece.c_str()));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

}  // namespace

const char *HelpSetPath(const char *path) {
  KOVRA_TRACE("HelpSetPath", "path=\"%.500s\"", Shown(path));
  return RunHelpEntry("HelpSetPath", [&] { SetHelpPathList(HelpPathNames(path)); });
}

const char *HelpLookUpText(const char *topic, const char *section, KovraHelpWriteChar writeChar,
                           KovraHelpWriteAttrib writeAttrib, int width, void *data) {
  if (section != nullptr)
    KOVRA_TRACE("HelpLookUpText", "topic=\"%.400s\",section=\"%.400s\",writeChar=%p,writeAttrib=%p,width=%d,data=%p",
                Shown(topic), section, (void *)writeChar, (void *)writeAttrib, width, data);
  else
    KOVRA_TRACE("HelpLookUpText", "topic=\"%.400s\",section=NULL,writeChar=%p,writeAttrib=%p,width=%d,data=%p",
                Shown(topic), (void *)writeChar, (void *)writeAttrib, width, data);
  return RunHelpEntry("HelpLookUpText", [&] {
    DisplayHelpTopic(topic, section, nullptr, writeChar, writeAttrib, nullptr, nullptr, width, 0, 0, data);
  });
}

const char *HelpLookUpHTML(const char *topic, const char *section, KovraHelpWriteChar writeChar,
                           const char *tagPrefix, const char *tagSuffix, int width, void *data) {
  if (section != nullptr)
    KOVRA_TRACE("HelpLookUpHTML", "topic=\"%.400s\",section=\"%.400s\",writeChar=%p,tagPrefix=\"%s\",width=%d,data=%p",
                Shown(topic), section, (void *)writeChar, Shown(tagPrefix), width, data);
  else
    KOVRA_TRACE("HelpLookUpHTML", "topic=\"%.400s\",section=NULL,writeChar=%p,tagPrefix=\"%s\",width=%d,data=%p",
                Shown(topic), (void *)writeChar, Shown(tagPrefix), width, data);
  return RunHelpEntry("HelpLookUpHTML", [&] {
    DisplayHelpTopic(topic, section, nullptr, writeChar, nullptr, tagPrefix, tagSuffix, width, 0, kHtmlFlag, data);
  });
}

const char *HelpBrowser(const char *prefix, KovraHelpOutLine outLine, void *data) {
  KOVRA_TRACE("HelpBrowser", "prefix=\"%.500s\",outLine=%p,data=%p", Shown(prefix), (void *)outLine, data);
  return RunHelpEntry("HelpBrowser", [&] { EnumerateHelpBrowser(prefix, BrowserTree, outLine, data); });
}

const char *WizardBrowser(const char *prefix, KovraHelpOutLine outLine, void *data) {
  KOVRA_TRACE("WizardBrowser", "prefix=\"%.500s\",outLine=%p,data=%p", Shown(prefix), (void *)outLine, data);
  return RunHelpEntry("WizardBrowser", [&] { EnumerateHelpBrowser(prefix, WizardBrowserTree, outLine, data); });
}

const char *HelpWizard(const char *topic, KovraHelpOutLine outLine, void *data) {
  KOVRA_TRACE("HelpWizard", "topic=\"%.500s\",outLine=%p,data=%p", Shown(topic), (void *)outLine, data);
  return RunHelpEntry("HelpWizard", [&] { HelpWizardLines(topic, outLine, data); });
}

const char *HelpSearch(const char *searchWords, KovraHelpOutTopic outTopic, void *fullText, void *data) {
  // The third value is the one the trace shows as the data.
  KOVRA_TRACE("HelpSearch", "searchWords=\"%.500s\",outTopic=%p,data=%p", Shown(searchWords), (void *)outTopic,
              fullText);
  return RunHelpEntry("HelpSearch", [&] { SearchHelpTopics(searchWords, outTopic, fullText, data); });
}

int64_t KovraScreenWidth(int kovraID) {
  IFVars *vars = IFVarsOfKernel(kovraID);
  if (vars == nullptr) return 0;
  InterfaceVariablesLock hold;
  return vars->screenwidth;
}
