#pragma once

// The one instance of each window, and the one settings object. The main window's
// creation opens the settings object; it stays usable until the process ends, since
// windows store their positions while they are destroyed.
class TMainForm;
class TAutoRefreshForm;
class TLogForm;
class TAboutBox;
class TAuthForm;
class TSpeedTestForm;
class TIniFile;

extern TMainForm* MainForm;
extern TAutoRefreshForm* AutoRefreshForm;
extern TLogForm* LogForm;
extern TAboutBox* AboutBox;
extern TAuthForm* AuthForm;
// The speed test window made last (every TestSpeed command makes another).
extern TSpeedTestForm* SpeedTestForm;
extern TIniFile* IniFile;
