// Opening files, with the overwrite and new-name dialogue.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vornix/types.h"

constexpr int FNMLNGTH = 200;  // size of a file name buffer


// Runs without a terminal dialogue.  `overwrite` answers the overwrite
// question in advance ('R' replace, 'A' append; '\0' asks).  `none` ends
// the run, with the file's message, where the dialogue would ask: an
// existing output file not answered in advance, or a file that cannot be
// opened (vornix::InputError for a file to read, vornix::WriteError for one
// to write).  The answer Q to the overwrite question throws
// vornix::DialogueError with no text.
// An output file is never one of `inputs` (role and name), under any
// spelling or link: the name is refused, and in the dialogue another is
// asked for.
struct FileDialogue {
  char overwrite = '\0';
  bool none = false;
  std::vector<std::pair<std::string, std::string>> inputs;
};

// Returns only with an open stream in *fp; perm (if not null) receives the
// name finally used.
void openfile(FILE** fp, const char* filename, const char* filedesc,
              const char* mode, const char* application, char* perm,
              const FileDialogue& dialogue = FileDialogue());
// The same dialogue for an output that is opened later, once the run has
// started for sure: nothing is opened or changed.  The name finally chosen
// goes to perm (if not null); the return is how to open it, 'w' (anew) or
// 'a' (appended to).
char chooseoutput(const char* filename, const char* filedesc,
                  const char* application, char* perm,
                  const FileDialogue& dialogue = FileDialogue());
boolean filexists(const char* filename);

const char* get_command_name(const char* vektor);
