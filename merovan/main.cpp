#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Merovan: the main window is not built yet."));
    label.setWindowTitle(QStringLiteral("Merovan"));
    label.setMargin(40);
    label.show();
    return app.exec();
}
