#pragma once
// The window with its six settings fields and orientation, the start-up and a changed settings
// file, and file reading and writing for the settings tests.
#include <QByteArray>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringList>

#include "MainWindowFixture.h"

namespace settingstest {

struct Window : MainWindowFixture {
    // The six texts and the orientation, in file order.
    QStringList fields()
    {
        return {ui().LCD_w->text(),      ui().LCD_h->text(),      ui().Stretch_xs->text(),
                ui().Stretch_ys->text(), ui().Stretch_xe->text(), ui().Stretch_ye->text(),
                ui().RBPortrait->isChecked() ? QStringLiteral("Portrait") : QStringLiteral("Landscape")};
    }
    void setFields(const QStringList& f)
    {
        ui().LCD_w->setText(f[0]);
        ui().LCD_h->setText(f[1]);
        ui().Stretch_xs->setText(f[2]);
        ui().Stretch_ys->setText(f[3]);
        ui().Stretch_xe->setText(f[4]);
        ui().Stretch_ye->setText(f[5]);
        (f[6] == QLatin1String("Portrait") ? ui().RBPortrait : ui().RBLandscape)->setChecked(true);
    }
};

inline const QStringList kStartFields = {"240", "320", "0", "0", "100", "100", "Portrait"};

inline const QByteArray kStartFile = "[FileSettings]\r\nLumatrak\r\n"
                              "[LCD_Width]\r\n240\r\n[LCD_Height]\r\n320\r\n"
                              "[X_Start]\r\n0\r\n[Y_Start]\r\n0\r\n"
                              "[X_End]\r\n100\r\n[Y_End]\r\n100\r\n"
                              "[Orientation]\r\nPortrait\r\n";

// A complete file with every value changed from the start-up ones, line ends as given.
inline QByteArray fullFile(const char* eol)
{
    QByteArray b = "[FileSettings]\r\nLumatrak\r\n[LCD_Width]\r\n200\r\n[LCD_Height]\r\n180\r\n"
                   "[X_Start]\r\n10\r\n[Y_Start]\r\n20\r\n[X_End]\r\n110\r\n[Y_End]\r\n120\r\n"
                   "[Orientation]\r\nLandscape\r\n";
    b.replace("\r\n", eol);
    return b;
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<cannot open>";
    return f.readAll();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace settingstest
