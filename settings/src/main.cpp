// velto-settings: the desktop settings program of the input method.
#include "velto/settings/frame.hpp"

int main(int argc, char** argv) { return velto::runSettings(argc, argv); }
