#include "platform/processor_id.h"

#include "platform/wide_text.h"
#include "platform/win32/process_win32.h"
#include "platform/windows_command_line.h"

namespace velk::platform::processor_id {

Result<QueryOutput> query()
{
    // wmic is found through the search path, as a command line names it; its standard error
    // is captured with its output and left unread.
    process_win32::CapturedRun run;
    process_win32::Failure failure;
    if (!process_win32::run_captured(windows_command_line::build("wmic", {"cpu", "get", "processorid", "/format:list"}),
                                     run, failure))
        return win32::error_from_code(failure.code);
    return QueryOutput{run.exit_code, std::move(run.standard_output)};
}

}  // namespace velk::platform::processor_id
