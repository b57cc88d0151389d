#pragma once

#include <QString>

// Every section and key of the settings file, each beside its default. The file itself is
// TIniFile; what a window keeps there is named here and nowhere else.
namespace Settings {

// In the working folder, resolved once at start.
inline const QString FileName = QStringLiteral("Ostrel.ini");

// The instrument and who logs in.
inline const QString Ostrel = QStringLiteral("Ostrel");
inline const QString IP = QStringLiteral("IP");
inline const QString DefaultIP = QStringLiteral("127.0.0.1");
// Written only for an instrument whose web server is not on port 80 (ostrel login --port);
// without it, the port is 80.
inline const QString Port = QStringLiteral("Port");
inline const QString User = QStringLiteral("User");
inline const QString DefaultUser = QStringLiteral("User");
// Written by old versions only; read once to move it into the keyring, then deleted.
inline const QString Password = QStringLiteral("Password");

// The main window's place.
inline const QString MainForm = QStringLiteral("MainForm");
inline const QString FormTop = QStringLiteral("FormTop");
inline const QString FormLeft = QStringLiteral("FormLeft");

// The program's own choices and the small windows' places.
inline const QString GUI = QStringLiteral("GUI");
inline const QString AutoLogin = QStringLiteral("AutoLogin");
constexpr bool DefaultAutoLogin = false;
inline const QString AutoRefresh = QStringLiteral("AutoRefresh");
inline const QString DefaultAutoRefresh = QStringLiteral("Off");
inline const QString RefreshRate = QStringLiteral("RefreshRate");
constexpr int DefaultRefreshRate = 750;
inline const QString RefreshRateChannel = QStringLiteral("RefreshRateChannel");
constexpr int DefaultRefreshRateChannel = 200;
inline const QString AutoRefTop = QStringLiteral("AutoRefTop");
inline const QString AutoRefLeft = QStringLiteral("AutoRefLeft");
inline const QString SpeedTestTop = QStringLiteral("SpeedTestTop");
inline const QString SpeedTestLeft = QStringLiteral("SpeedTestLeft");

// The logging window (its place under FormTop and FormLeft).
inline const QString LogForm = QStringLiteral("LogForm");
inline const QString Intervall = QStringLiteral("Intervall");
inline const QString DefaultIntervall = QStringLiteral("1");
inline const QString Datapoints = QStringLiteral("Datapoints");
inline const QString DefaultDatapoints = QStringLiteral("64");
// "Keep going after link failures": "1" on, "0" off (the default), kept from run to run.
inline const QString KeepGoing = QStringLiteral("KeepGoing");
inline const QString DefaultKeepGoing = QStringLiteral("0");
// "Write to file...": the file chosen, kept from run to run, so a restarted program goes on
// appending to it; empty (the default) for none.
inline const QString WriteFile = QStringLiteral("WriteFile");

// The log plot's choices, each written when it changes.
inline const QString LogPlot = QStringLiteral("LogPlot");
// The time axis: "Seconds" since the run's start (the default) or "Clock" time of day.
inline const QString TimeAxis = QStringLiteral("TimeAxis");
inline const QString DefaultTimeAxis = QStringLiteral("Seconds");
inline const QString ClockTimeAxis = QStringLiteral("Clock");
// Per field of the readings, under axisChoiceKey(field): the axis it is drawn on, "1" for
// the first, or "log"; no key: grouped by unit or size.

} // namespace Settings
