// The program's entry: JUCE starts the application object and runs its message loop.
#include "ui/VeskDrumQuenmarApplication.h"

START_JUCE_APPLICATION (VeskDrumQuenmarApplication)
