// Opening the program's files under their default names, with the dialogue
// for an output file that already exists and for a file that cannot be
// opened.
#include "vornix/files.h"

#include "vornix/safefile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "vornix/console.h"
#include "vornix/fatal.h"



boolean filexists(const char* filename) {
  FILE* fp = std::fopen(filename, "r");
  if (fp == nullptr) return 0;
  std::fclose(fp);
  return 1;
}

// Returns a pointer into the argument, not a copy, so it is valid only as long as the argument is.
// "/usr/bin/prog" gives "prog", and a name without a slash comes back whole.
const char* get_command_name(const char* vektor) {
  const char* last = std::strrchr(vektor, '/');
  return last == nullptr ? vektor : last + 1;
}

// Asks for a new file name until a non-empty one is typed; the tenth reply
// ends the run.
static void ask_new_name(char* file) {
  long loopcount = 0;
  // Emptied first so that the loop runs at least once, whatever name the caller's buffer still
  // holds.
  file[0] = '\0';
  while (file[0] == '\0') {
    std::printf("Please enter a new file name> ");
    std::fflush(stdout);
    // Stores up to 99 characters and a NUL, so the buffer passed in needs room for 100 bytes.
    getstryng(file);
    // Counted before the loop looks at the reply, so a tenth reply throws even if it holds a name.
    countup(&loopcount, 10);
  }
}

// Whether the file could be opened for writing, without opening it.
static bool writable(const char* file) {
  try {
    vornix::check_output_file(file);
    return true;
  } catch (const vornix::WriteError&) {
    return false;
  }
}

// The dialogue of both: with `fp` null the output is only chosen, and the
// mode it is to be opened with goes to *chosen.
static void dialogue_for(FILE** fp, char* chosen, const char* filename,
                         const char* filedesc, const char* mode,
                         const char* application, char* perm,
                         const FileDialogue& dialogue) {
  char file[FNMLNGTH];
  char filemode[3];
  const char* progname_without_path = get_command_name(application);
  long loopcount2 = 0;

  std::snprintf(file, sizeof file, "%s", filename);
  std::snprintf(filemode, sizeof filemode, "%s", mode);
  for (;;) {
    // An output that is an input under another spelling would destroy it.
    bool isinput = false;
    if (filemode[0] == 'w' || filemode[0] == 'a')
      for (const auto& in : dialogue.inputs)
        if (vornix::same_file(file, in.second)) {
          const std::string text = vornix::format(
              "\n%s: the %s \"%s\" is the %s \"%s\";\n"
              "     it is left as it is: choose another name for the %s.\n",
              progname_without_path, filedesc, file, in.first.c_str(),
              in.second.c_str(), filedesc);
          if (dialogue.none) throw vornix::OptionError(text);
          std::fputs(text.c_str(), stdout);
          isinput = true;
          break;
        }
    if (isinput) {
      ask_new_name(file);
      countup(&loopcount2, 20);
      continue;
    }
    // No dialogue: the answer given in advance, or a refusal.
    if (filemode[0] == 'w' && filexists(file) &&
        (dialogue.overwrite != '\0' || dialogue.none)) {
      if (dialogue.overwrite == 'A') {
        std::snprintf(filemode, sizeof filemode, "%s", "a");
        continue;
      }
      if (dialogue.overwrite != 'R')
        throw vornix::WriteError(vornix::format(
            "\n%s: the file \"%s\" that you wanted to\n"
            "     use as %s already exists; it is left as it is.\n",
            progname_without_path, file, filedesc));
    } else if (filemode[0] == 'w' && filexists(file)) {
      std::printf("\n%s: the file \"%s\" that you wanted to\n",
                  progname_without_path, file);
      std::printf("     use as %s already exists.\n", filedesc);
      std::printf("     Do you want to Replace it, Append to it,\n");
      std::printf("     write to a new File, or Quit?\n");
      long loopcount = 0;
      char ch;
      for (;;) {
        std::printf("     (please type R, A, F, or Q) \n");
        std::fflush(stdout);
        ch = menu_getchar();
        if (ch == 'R' || ch == 'A' || ch == 'F' || ch == 'Q') break;
        countup(&loopcount, 10);
      }
      if (ch == 'A') {
        std::snprintf(filemode, sizeof filemode, "%s", "a");
        continue;
      }
      if (ch == 'F') {
        ask_new_name(file);
        std::snprintf(filemode, sizeof filemode, "%s", "w");
        continue;
      }
      if (ch == 'Q') throw vornix::DialogueError("");  // nothing more to say
      // R: open with the mode as given, which empties the file.
    }
    if (fp == nullptr && writable(file)) {
      *chosen = filemode[0];
      if (perm != nullptr) std::snprintf(perm, FNMLNGTH, "%s", file);
      return;
    }
    FILE* opened = fp == nullptr ? nullptr : std::fopen(file, filemode);
    if (opened != nullptr) {
      *fp = opened;
      if (perm != nullptr) std::snprintf(perm, FNMLNGTH, "%s", file);
      return;
    }
    switch (filemode[0]) {
      case 'r': {
        const std::string text = vornix::format(
            "%s: can't find %s \"%s\"\n", progname_without_path, filedesc, file);
        if (dialogue.none) throw vornix::InputError(text);
        std::fputs(text.c_str(), stdout);
        ask_new_name(file);
        countup(&loopcount2, 20);
        break;
      }
      case 'w':
      case 'a': {
        const std::string text = vornix::format(
            "%s: can't write %s \"%s\"\n", progname_without_path, filedesc, file);
        if (dialogue.none) throw vornix::WriteError(text);
        std::fputs(text.c_str(), stdout);
        ask_new_name(file);
        break;
      }
      default:
        throw vornix::Error(vornix::format(
            "Internal error in openfile(). Unknown mode \"%s\"\n", filemode));
    }
  }
}

void openfile(FILE** fp, const char* filename, const char* filedesc,
              const char* mode, const char* application, char* perm,
              const FileDialogue& dialogue) {
  dialogue_for(fp, nullptr, filename, filedesc, mode, application, perm, dialogue);
}

char chooseoutput(const char* filename, const char* filedesc,
                  const char* application, char* perm,
                  const FileDialogue& dialogue) {
  char chosen = 'w';
  dialogue_for(nullptr, &chosen, filename, filedesc, "w", application, perm, dialogue);
  return chosen;
}
