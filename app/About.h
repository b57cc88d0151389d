#pragma once

#include "gui/FixedDialog.h"

#include <memory>

namespace Ui {
class TAboutBox;
}

// The about box: non-modal, centred on the primary screen the first time it is shown,
// reopening where it was left; OK hides it.
class TAboutBox : public FixedDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    // Shows the box, or brings it to the front when it is already shown.
    void ShowBox();

private:
    std::unique_ptr<Ui::TAboutBox> ui;
    void OKButtonClick();
    bool m_placed = false;
};
