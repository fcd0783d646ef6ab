// Files replaced whole or not at all: the new text goes to a file beside the
// old one, is flushed and synced, and is renamed over the old one; then the
// folder is synced, so that a crash or a full disk at any moment leaves
// either the old file or the new one, never a part of either.
#pragma once

#include <string>
#include <string_view>

// Replaces the file at path with text (mode 0600), through PATH.new in the
// same folder. Returns 0, or the errno of the step that failed; on failure
// the old file is left as it was and PATH.new is removed.
int ReplaceFileAtomically(const std::string& path, std::string_view text);

// Reads the whole file at path into text. Returns 0, or the errno of the
// step that failed (ENOENT when there is no such file).
int ReadWholeFile(const std::string& path, std::string& text);
