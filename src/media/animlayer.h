// Anim layers: the anim kind of the layer machinery (its style keys "id"
// and "frame", rebuilding a layer at another frame, CreateLayer with
// "frames", a private copy of a layer's frame to draw into) and the frame
// count change of ModifyLayerFrames. A layer keeps showing what it showed:
// before its anim changes, or when the script frees it, the layer gets a
// private copy.
//
// Main task only.
#pragma once

// Registers the anim layer kind and fills ModifyAnimLayerFramesHook.
void InstallAnimLayers();
// Removes both again.
void RemoveAnimLayers();
