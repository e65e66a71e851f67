// Engine stand-in internals: the view as a window of the Win32 stand-in, its frames and the UI application's session.
#pragma once

#include "standin.h"

namespace tessera_standin {

// Creates the view's window (hidden, unparented until the host adopts it), starts the
// installed UI application's session in it and posts the first frame. False when the
// window cannot be created. Platform thread.
bool AttachView(TesseraDesktopViewController* controller);
// Destroys the view's window and ends the session. Platform thread.
void DetachView(TesseraDesktopViewController* controller);
// Posts a frame to the view's window unless one is pending. Platform thread.
void ScheduleFrame(TesseraDesktopViewController* controller);

}  // namespace tessera_standin
