#pragma once

#include "model/starfish/starfish_action.h"

#include <QAbstractButton>

namespace pelican {

/// One action of the showcase gallery: label, identifier and placement badges; pressing selects it.
class PetActionTile : public QAbstractButton {
public:
    PetActionTile(StarfishAction action, QWidget* parent = nullptr);

    StarfishAction action() const { return m_action; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    void setTextScale(double scale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StarfishAction m_action;
    bool m_selected = false;
    double m_textScale = 1;
};

} // namespace pelican
