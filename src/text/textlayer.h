// What the text layer hands to the layers below it at start-up.
#pragma once

// Gives the plug-in tables their font services: FindFontFile (table 6)
// and the built-in TrueType faces (table 9). Called by the player's
// InstallLayers and by test suites that link the text layer.
void InstallTextLayer();
