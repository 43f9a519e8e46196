#pragma once
// How a programming run ended, in the words of the history and the fleet report, which every face
// uses for its results.
#include "Loader/seams.h"
#include "history/history_record.h"

namespace tgu {

inline const char* RunOutcomeWord(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Complete:
      return history::kOutcomeComplete;
    case RunOutcome::NotInLoaderMode:
    case RunOutcome::RecordError:
    case RunOutcome::Aborted:
      return history::kOutcomeAdapterError;
    case RunOutcome::Timeout:
      return history::kOutcomeNoAnswer;
    case RunOutcome::ReadError:
    case RunOutcome::SendError:
      return history::kOutcomeLocalFailure;
    case RunOutcome::None:
      break;
  }
  // Ended without an outcome: the run was cut short from outside (the window closed).
  return history::kOutcomeInterrupted;
}

}  // namespace tgu
