// Anim playback: PlayAnim, PlayAnimDisk and DisplayAnimFrame. A player
// shows an anim's frames one after another on the current display, either
// drawn straight into the display over the background saved under its area
// (layers off) or as a layer whose frame it steps (layers on); it runs to
// the end inside its command, or as an asynchronous drawing job that the
// script steps with AsyncDrawFrame.
//
// Main task only.
#pragma once

struct vlState;

int PlayAnimCmd(vlState* vm);
int PlayAnimDiskCmd(vlState* vm);
int DisplayAnimFrameCmd(vlState* vm);
