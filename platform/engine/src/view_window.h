// Engine stand-in internals: the view as a window of the Win32 stand-in, frames, and the scripted UI side.
#pragma once

#include "standin.h"

namespace tessera_standin {

// Creates the view's window (hidden, unparented until the host adopts it), reads the
// script named by the entry-point arguments and posts the first frame. False when the
// window cannot be created. Platform thread.
bool AttachView(TesseraDesktopViewController* controller);
// Destroys the view's window and drops the script. Platform thread.
void DetachView(TesseraDesktopViewController* controller);
// Posts a frame to the view's window unless one is pending. Platform thread.
void ScheduleFrame(TesseraDesktopViewController* controller);

}  // namespace tessera_standin
