/*
 * Defines the shared window and settings pointers, null until other code sets them.
 */
#include "app/Globals.h"

TMainForm* MainForm = nullptr;
TAutoRefreshForm* AutoRefreshForm = nullptr;
TLogForm* LogForm = nullptr;
TAboutBox* AboutBox = nullptr;
TAuthForm* AuthForm = nullptr;
TSpeedTestForm* SpeedTestForm = nullptr;
TIniFile* IniFile = nullptr;
