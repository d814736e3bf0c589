#include "appwin/application.h"
#include "appwin/unit1.h"

#include <memory>

// The program reads no command line: only how the system asks for its window
// to be shown.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand)
{
    std::unique_ptr<TForm1> form;
    ktb::winapp::runGuarded([&] { form = std::make_unique<TForm1>(); });
    if (!form)
        return 1;
    form->ShowCentred(showCommand);
    const int exitCode = ktb::winapp::runMessageLoop();
    form.reset();
    return exitCode;
}
