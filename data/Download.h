#pragma once

#include <QByteArray>
#include <QString>

class InstrumentLink;
class QWidget;
class TSaveDialog;

// Fetches a data file from the instrument and saves it where the save dialog says. Shows
// "Not logged in!" for a refusal and `missingMessage` when the instrument has no such file;
// a link failure is thrown to the caller.
void downloadDataFile(InstrumentLink& link, TSaveDialog& dialog, QWidget* dialogParent,
    const QByteArray& target, const QString& missingMessage);

// File > Spectra: the spectra data file.
void downloadSpectra(InstrumentLink& link, TSaveDialog& dialog, QWidget* dialogParent);
// File > Oszi: asks whether the instrument is to save its data first, then the scope file.
void downloadOscilloscopeData(InstrumentLink& link, TSaveDialog& dialog, QWidget* dialogParent);
