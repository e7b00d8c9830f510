#pragma once
// What is already at an output's place. tinctora never writes over one of its inputs
// (as ffmpeg refuses "Output same as Input"); anything else there is replaced with a
// note, silently with -y, or never with -n. A symbolic link at the output keeps
// pointing where it did: the file it names is replaced.

#include <string>
#include <vector>

namespace devhost
{
enum class Overwrite
{
    Note,    // the default: replaced, with one line on stderr
    Always,  // -y
    Never,   // -n
};

// The files on disk that an operand names now: the file itself when it exists, or every
// existing frame of an image sequence pattern.
std::vector<std::string> ExistingFilesOf(const std::string& operand);

// Checked before any work. UsageError when `out` would replace one of the files of
// `inputs` (the same path, a hard or symbolic link to it, or a sequence frame that is an
// input file); HostError when something exists there and `overwrite` is Never; a note
// naming what is replaced when it is Note.
void CheckOutputPlace(const std::string& out, const std::vector<std::string>& inputs, Overwrite overwrite);

// The path a finished output is renamed onto: the file a symbolic link names (followed
// through every link, even to a file that does not exist yet), else `path` itself.
std::string WriteThroughPath(const std::string& path);
}  // namespace devhost
