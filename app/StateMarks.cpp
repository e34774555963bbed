// The marks of the states: shapes drawn at whatever size and pixel ratio a view asks for.
#include "app/StateMarks.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <iterator>

namespace {

using services::ServiceState;

enum class Shape { Dot, HalfDot, Diamond, Ring, Square, Dash };

struct Look {
    ServiceState state;
    Shape shape;
    QColor colour;
};

// Each colour's relative luminance lies between 0.15 and 0.30, which keeps it at least 3:1
// from white (1.0) and from the base colour of dark themes (about 0.02).
const Look kLooks[] = {
    {ServiceState::Running, Shape::Dot, QColor(0, 150, 0)},
    {ServiceState::Restarting, Shape::HalfDot, QColor(200, 130, 0)},
    {ServiceState::Failed, Shape::Diamond, QColor(215, 40, 40)},
    {ServiceState::Exited, Shape::Ring, QColor(40, 110, 220)},
    {ServiceState::Stopped, Shape::Square, QColor(128, 128, 128)},
    {ServiceState::NeverStarted, Shape::Dash, QColor(128, 128, 128)},
};

// Draws one shape in the square it is given, so that the icon is sharp at every size.
class MarkEngine : public QIconEngine {
public:
    MarkEngine(Shape shape, QColor colour) : shape_(shape), colour_(colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal side = std::min(rect.width(), rect.height());
        if (side <= 0) return;
        const QRectF box(rect.x() + (rect.width() - side) / 2.0,
                         rect.y() + (rect.height() - side) / 2.0, side, side);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (mode == QIcon::Disabled) painter->setOpacity(0.5);
        Draw(*painter, box);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new MarkEngine(shape_, colour_); }

private:
    void Draw(QPainter& painter, const QRectF& box) const {
        const qreal side = box.width();
        // A line a fifth of the side wide, never thinner than a pixel and a half.
        const qreal line = std::max(1.5, side / 5);
        const QRectF inner = box.adjusted(line / 2, line / 2, -line / 2, -line / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        switch (shape_) {
            case Shape::Dot:
                painter.drawEllipse(box);
                break;
            case Shape::HalfDot: {
                // The left half filled inside a ring: on its way back.
                painter.drawPie(box, 90 * 16, 180 * 16);
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(colour_, line));
                painter.drawEllipse(inner);
                break;
            }
            case Shape::Diamond: {
                QPainterPath path;
                path.moveTo(box.center().x(), box.top());
                path.lineTo(box.right(), box.center().y());
                path.lineTo(box.center().x(), box.bottom());
                path.lineTo(box.left(), box.center().y());
                path.closeSubpath();
                painter.drawPath(path);
                break;
            }
            case Shape::Ring:
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(colour_, line));
                painter.drawEllipse(inner);
                break;
            case Shape::Square: {
                const qreal inset = side / 10;
                painter.drawRect(box.adjusted(inset, inset, -inset, -inset));
                break;
            }
            case Shape::Dash:
                painter.drawRect(QRectF(box.left(), box.center().y() - line / 2, side, line));
                break;
        }
    }

    Shape shape_;
    QColor colour_;
};

}  // namespace

std::vector<TListBox::Mark> StateMarks() {
    std::vector<TListBox::Mark> marks;
    for (const ServiceState state : services::kAllStates) {
        const auto look = std::find_if(std::begin(kLooks), std::end(kLooks),
                                       [state](const Look& l) { return l.state == state; });
        marks.push_back(
            {QIcon(new MarkEngine(look->shape, look->colour)),
             QString::fromUtf8(services::StateWord(state).data(),
                               static_cast<qsizetype>(services::StateWord(state).size()))});
    }
    return marks;
}

int MarkOf(services::ServiceState state) {
    const auto at =
        std::find(std::begin(services::kAllStates), std::end(services::kAllStates), state);
    return static_cast<int>(at - std::begin(services::kAllStates));
}
