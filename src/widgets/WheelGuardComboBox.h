#pragma once

#include <QComboBox>

// A combo box that leaves the mouse wheel to the page around it unless its list is open, so
// scrolling a settings page never changes a choice by accident.
class WheelGuardComboBox final : public QComboBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WheelGuardComboBox)

public:
    explicit WheelGuardComboBox(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};
