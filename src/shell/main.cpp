// Program entry: the shell runs the whole life of the process.
#include <windows.h>

#include "shell/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int showCommand) {
  return velmo::RunProgram(instance, commandLine, showCommand);
}
