/*
 * Names the numbers by which the task list library finds its texts and declares the lookup that
 * turns a number into a text.
 */
#pragma once
// The task list library's string table (module "QuendalTask").
#include <string>

namespace quendaltask {

inline constexpr const char* kModule = "QuendalTask";

// The numbers are keys, not positions, so gaps are harmless, but each must stay unique and needs
// an entry in the table that strings.cpp registers.
enum : unsigned {
  kStrExecuting = 2,
  kStrCompleted = 3,
  kStrFailed = 4,
  kStrCancelled = 5,
  kStrOperational = 6,
  kStrDown = 7,
  kStrTasksStatusColumns = 8,
  kStrMessagesColumn = 9,
  kStrSheetCaption = 10,
  kStrSupported = 11,
  kStrNotSupported = 12,
  kStrTimeout = 13,
  kStrCompletedSeeMessages = 14,
  kStrWriteToFile = 15,
  kStrFileDialogFailed = 16,
  kStrName = 17,
  kStrAddress = 18,
  kStrStatus = 19,
  kStrMessage = 20,
  kStrFileOpenFailed = 21,
  kStrWaitFailed = 22,
  // Template texts.
  kStrAllCompleted = 100,
  kStrErrorsWarnings = 101,
  kStrTasksAndMessages = 102,
  kStrCompletedTasks = 103,
  kStrClose = 104,
  kStrStop = 105,
  kStrDetails = 106,
  kStrMessageCaption = 107,
  kStrTasksTab = 108,
  kStrMessagesTab = 109,
};

std::string text(unsigned id);

}  // namespace quendaltask
