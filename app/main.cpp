/*
 * Help and version requests end here, before any GUI object exists.
 */
#include "app/startup.h"

int main(int argc, char *argv[])
{
    if (const std::optional<int> answered = Startup::answerHelpOrVersion(argc, argv))
        return *answered;
    return Startup::run(argc, argv);
}
