// The question asked before the engine forces a running launcher to quit: an application-modal
// message box with "강제 종료" and "취소". Call on the main thread; it returns once the user has
// answered, true only for "강제 종료" (closing the box or Escape counts as "취소").
#pragma once

namespace app {

bool askToForceQuit();

}  // namespace app
