#pragma once

// The `images` command: one line (or JSON object) per built-in image. Returns the exit code.
int listImages(bool json);
