#pragma once

// The command whose work on an instrument a record tells of: an `info` keeps no image, an
// update and a recovery keep the image they wrote. The reporters speak of the same three.
enum class RecordedCommand { Info, Update, Recover };
