#pragma once

#include "app/OstrelMain.h"
#include "data/Log.h"
#include "data/SpeedTest.h"
#include "views/ScreenView.h"

#include <QImage>
#include <QPixmap>
#include <memory>
#include <vector>

class FullScreenView;
class JpegPicture;

// What tests and benchmarks look at inside a window that no control shows and the program
// object does not own, and the logging tick a test forces between the timer's own: a friend
// of those windows, as HeldBusy is of the link. Controls are reached by name (Controls.h);
// the link and auto refresh through the program object (Windows.h).
class WindowProbe
{
public:
    // --- the main window ---
    // The link it holds: the program object's, reachable here also while that object is
    // still being made (a box its windows open on the way).
    static InstrumentLink& link(const TMainForm& form) { return form.Link; }
    // The key code the knob sends: '+' or '-'.
    static char knobCode(const TMainForm& form) { return form.m_knobCode; }
    // The client area below the menu bar, and where the panel's bar picture is drawn in it.
    static constexpr QSize clientSize = TMainForm::ClientSize;
    static constexpr QPoint barPosition = TMainForm::BarPosition;
    static ScreenState::Content screenContent(const TMainForm& form)
    {
        return form.m_screenView->state().content();
    }
    // The picture the screen area shows while screenContent is Picture.
    static const QImage& shownPicture(const TMainForm& form)
    {
        return form.m_screenView->state().picture();
    }
    // The last loaded display picture; null before the first.
    static JpegPicture* screenImage(const TMainForm& form) { return form.ScreenImage.get(); }
    // The full-size mirror; null until it is first opened.
    static FullScreenView* fullScreenView(const TMainForm& form)
    {
        return form.m_fullScreenView.get();
    }
    // The drawn panel's two pictures.
    static const QPixmap& barBitmap(const TMainForm& form) { return form.BarBitmap; }
    static const QPixmap& backBitmap(const TMainForm& form) { return form.BackBitmap; }
    // Every speed test window made during the run, oldest first.
    static const std::vector<std::unique_ptr<TSpeedTestForm>>& speedTestForms(const TMainForm& form)
    {
        return form.SpeedTestForms;
    }
    // The speed test window made last, nullptr before the first.
    static TSpeedTestForm* lastSpeedTestForm(const TMainForm& form)
    {
        return form.SpeedTestForms.empty() ? nullptr : form.SpeedTestForms.back().get();
    }

    // --- the logging window ---
    // One tick of the run's timer, now.
    static void Timer1Timer(TLogForm& form) { form.Timer1Timer(); }
};
