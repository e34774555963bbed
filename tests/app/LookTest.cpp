// The window under a light and a dark palette: the "Available" and "Running" bars keep their
// colours and their text stays readable on them, and so does the text of the edit fields,
// also when the palette changes while the window is open. Readability is the contrast
// ratio of the text's pixels against the colour behind them, read from grabs of the real
// widgets.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/StateMarks.h"
#include "tests/app/Palettes.h"
#include "tests/app/WindowFixture.h"

namespace {

// The relative luminance of a colour (sRGB), as contrast ratios are worked out from.
double Luminance(const QColor& colour) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
           0.0722 * linear(colour.blue());
}

// 1 for the same luminance up to 21 for black on white; 4.5 is what body text needs to be
// read with ease.
double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double kReadable = 4.5;

// What a grab shows against the colour behind its text.
struct Reading {
    double backgroundShare = 0;  // the part of the pixels in exactly that colour
    double bestContrast = 1;     // of the pixel that stands out most: a glyph's core
};

Reading Read(const QImage& image, const QColor& background) {
    Reading reading;
    int same = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.rgb() == background.rgb()) ++same;
            reading.bestContrast = std::max(reading.bestContrast, Contrast(pixel, background));
        }
    }
    reading.backgroundShare = static_cast<double>(same) / (image.width() * image.height());
    return reading;
}

// Window tests under the Fusion style with a palette of the test's choosing; the
// application's palette and style are put back afterwards.
class Look : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        styleName_ = QApplication::style()->name();
        palette_ = QApplication::palette();
        if (styleName_.compare("fusion", Qt::CaseInsensitive) != 0)
            QApplication::setStyle("Fusion");
    }
    void TearDown() override {
        WindowTest::TearDown();
        QApplication::setPalette(palette_);
        if (QApplication::style()->name() != styleName_) QApplication::setStyle(styleName_);
    }

    // Sets the application's palette and lets the window take it, as its event loop does:
    // Qt posts the change to the windows.
    static void SwitchPalette(const QPalette& palette) {
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
    }

    // The window, shown, with a record in the editor.
    TForm1& OpenEditing() {
        TForm1& form = Open();
        form.show();
        form.ui.btnNew->click();
        form.ui.edPath->setText("/usr/local/backup/");
        return form;
    }

    void ExpectReadable(TForm1& form, const char* palette) {
        const struct {
            QLabel* bar;
            QColor colour;
        } bars[] = {{form.ui.Label2, QColor(166, 202, 240)},
                    {form.ui.Label1, QColor(192, 220, 192)}};
        for (const auto& b : bars) {
            SCOPED_TRACE(std::string(palette) + ", bar " + qPrintable(b.bar->text()));
            const Reading reading = Read(b.bar->grab().toImage(), b.colour);
            EXPECT_GT(reading.backgroundShare, 0.8) << "the bar keeps its colour";
            EXPECT_GE(reading.bestContrast, kReadable);
        }
        // An edit field is drawn in the palette's button colour, its text in its text colour.
        SCOPED_TRACE(std::string(palette) + ", Path field");
        QLineEdit* field = form.ui.edPath;
        const QColor face = QApplication::palette().color(QPalette::Active, QPalette::Button);
        EXPECT_EQ(field->palette().color(QPalette::Active, QPalette::Base), face);
        // Inside its frame, the field shows its background and its text only.
        const QImage inside = field->grab(field->rect().adjusted(3, 3, -3, -3)).toImage();
        const Reading reading = Read(inside, face);
        EXPECT_GT(reading.backgroundShare, 0.5);
        EXPECT_GE(reading.bestContrast, kReadable);
    }

private:
    QString styleName_;
    QPalette palette_;
};

TEST_F(Look, EveryTextIsReadableUnderALightAndADarkPalette) {
    const struct {
        const char* name;
        QPalette palette;
    } palettes[] = {{"light", LightPalette()}, {"dark", DarkPalette()}};
    for (const auto& p : palettes) {
        QApplication::setPalette(p.palette);
        TForm1& form = OpenEditing();
        ExpectReadable(form, p.name);
    }
}

// A desktop that switches to a dark theme while the window is open changes the palette
// under it.
TEST_F(Look, TextStaysReadableWhenThePaletteTurnsDarkWhileOpen) {
    QApplication::setPalette(LightPalette());
    TForm1& form = OpenEditing();
    SwitchPalette(DarkPalette());
    ExpectReadable(form, "light, then dark");
    SwitchPalette(LightPalette());
    ExpectReadable(form, "dark, then light again");
}

// The marks of the states stand out from the lists' background under either palette, as
// much as a part of the window that must be seen needs (3:1), and the lists show them.
TEST_F(Look, StateMarksStandOutUnderALightAndADarkPalette) {
    const struct {
        const char* name;
        QPalette palette;
    } palettes[] = {{"light", LightPalette()}, {"dark", DarkPalette()}};
    WriteFile("services.ini", "[Idle]\nCommand=none\n");
    const std::vector<TListBox::Mark> marks = StateMarks();
    for (const auto& p : palettes) {
        QApplication::setPalette(p.palette);
        TForm1& form = Open();
        form.show();
        TListBox& list = *form.ui.lbAvailable;
        const QColor base = list.palette().color(QPalette::Active, QPalette::Base);
        for (const TListBox::Mark& mark : marks) {
            SCOPED_TRACE(std::string(p.name) + ", " + qPrintable(mark.word));
            QImage drawn(kMarkSize, kMarkSize, QImage::Format_RGB32);
            drawn.fill(base);
            QPainter painter(&drawn);
            mark.icon.paint(&painter, drawn.rect());
            painter.end();
            EXPECT_GE(Read(drawn, base).bestContrast, 3.0);
        }
        // A service never started shows its dash in front of its name, in the dash's own
        // colour.
        SCOPED_TRACE(std::string(p.name) + ", the list");
        const QRect row = list.visualItemRect(list.item(0));
        const QImage front = list.viewport()
                                 ->grab(QRect(row.topLeft(), QSize(kMarkSize + 3, row.height())))
                                 .toImage();
        EXPECT_GT(Read(front, QColor(128, 128, 128)).backgroundShare, 0.0);
    }
}

}  // namespace
