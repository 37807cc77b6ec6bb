// The comparison for the program's start-up: a bare Qt Widgets main window of the same size as
// the program's, nothing in it, shown at once.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(921, 668);
    window.move(285, 150);
    window.show();
    return app.exec();
}
