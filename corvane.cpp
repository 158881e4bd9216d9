// corvane: a CGI program that sends a web form's command to a serial device.
// A web server starts it once per request; it answers that one request and
// ends. Command-line arguments are never read: a server may pass query words
// there, and none of them may change what the program does.
#include "cgi/application.h"
#include "platform/host/host.h"
#include "platform/serial/port_release.h"
#include "uMain/uMain.h"

int main() {
  platform::PrepareConsoleProcess();
  // A server that ends a request early (SIGTERM) must find the port free
  // for the next one.
  platform::ReleasePortsOnTerminationSignals();
  // A request whose server no longer reads its answer (the client went
  // away) leaves the queue for a busy device to the next.
  platform::GiveUpWaitingWhen(platform::AnswerUnwanted);
  {
    TCGIApplication Application(platform::ProcessHost());
    Application.Initialize();
    Application.Title = "corvane";
    Application.CreateForm<TwmMain>();
    Application.Run();
  }
  return 0;
}
