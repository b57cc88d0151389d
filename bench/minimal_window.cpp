// The yardstick for the start-up benchmark: a Qt Widgets program that only shows one empty
// window of the main window's size, 692 x 396, and waits.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(692, 396);
    window.show();
    return QApplication::exec();
}
