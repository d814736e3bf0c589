#pragma once

namespace ktb {

// Makes SIGTERM, SIGINT and SIGHUP give back every port a TVaComm holds open (the
// exclusive mark it set cleared, its lock files removed, the device closed) before
// the signal ends the program as it would have without this. Nothing else runs on
// the way out: no settings are saved. The thread that opened the port may be
// blocked in a write or a pause meanwhile; the handler needs nothing from it.
// A signal the program was started with ignored (nohup) stays ignored. Call once,
// early in main().
void releasePortOnTerminationSignals();

} // namespace ktb
