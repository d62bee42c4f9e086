// The classes that script code reaches by name through the Objective-C
// bridge: Log, VideoPlayer and VideoPlayerView.
#pragma once

// Registers the three classes with the Objective-C runtime; later calls do
// nothing. The launcher calls it as the program starts.
void register_platform_classes();
