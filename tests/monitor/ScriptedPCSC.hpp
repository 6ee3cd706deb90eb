#pragma once

#include <winscard.h>

#include <string>
#include <vector>

namespace lumid::monitor::test {

// The PC/SC calls of the reader watcher, answered from a script instead of by pcscd. The test program
// links these definitions in place of the library's, so the real PC/SC backend runs against a reader
// service that the test starts, stops and breaks. Empty readers only: no card channel is scripted.
namespace scriptedPCSC {

enum class Call { establishContext, listReaders, getStatusChange };

// No failures, no contexts, these readers (all empty).
void reset(std::vector<std::string> readers);
// Readers plugged in or out.
void setReaders(std::vector<std::string> readers);
// From now on `call` answers `result` (and a call waiting for a change returns it at once), until
// `answerNormally`.
void fail(Call call, LONG result);
void answerNormally();

}  // namespace scriptedPCSC
}  // namespace lumid::monitor::test
