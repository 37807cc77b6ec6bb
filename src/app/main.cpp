#include <QApplication>

#include "main_form/TMain.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumatrak"));
    TMain window;
    window.show();
    return app.exec();
}
