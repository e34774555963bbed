// The window's icon and the edit fields' colours.
#include "app/WindowLook.h"

#include <QEvent>
#include <QPalette>

namespace {

constexpr QPalette::ColorGroup kGroups[] = {QPalette::Active, QPalette::Inactive,
                                            QPalette::Disabled};

// Sets the field's base colour to its button colour in every group; nothing when they
// agree already, which also ends the palette change that setting them causes.
void MatchBaseToButton(QLineEdit& field) {
    QPalette palette = field.palette();
    bool changed = false;
    for (const auto group : kGroups) {
        const QColor button = palette.color(group, QPalette::Button);
        if (palette.color(group, QPalette::Base) == button) continue;
        palette.setColor(group, QPalette::Base, button);
        changed = true;
    }
    if (changed) field.setPalette(palette);
}

// Follows the palette changes of the field it is a child of.
class ButtonFace : public QObject {
public:
    explicit ButtonFace(QLineEdit* field) : QObject(field), field_(field) {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_ && event->type() == QEvent::PaletteChange) {
            MatchBaseToButton(*field_);
        }
        return false;
    }

private:
    QLineEdit* field_;
};

}  // namespace

QIcon TendrelIcon() {
    return QIcon(QStringLiteral(":/tendrel/tendrel.svg"));
}

void PaintAsButton(QLineEdit* field) {
    MatchBaseToButton(*field);
    new ButtonFace(field);
}
