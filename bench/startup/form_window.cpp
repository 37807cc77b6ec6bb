// A second comparison for the program's start-up: the program's own form (MainForm.ui, with the
// program's font substitutions) in a bare Qt Widgets program, shown at once. Between it and the
// bare window lies what the toolkit needs for building and drawing the form's controls; between
// it and the program, what the program itself adds.
#include <QApplication>
#include <QFont>
#include <QMainWindow>

#include "ui_MainForm.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans")});
    QMainWindow window;
    Ui::MainForm form;
    form.setupUi(&window);
    window.move(285, 150);
    window.show();
    return app.exec();
}
