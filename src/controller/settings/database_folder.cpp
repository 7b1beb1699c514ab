/*
 * Trims the folder, awaits the database's move there, and only after success writes the same
 * trimmed path to the settings; on failure it copies the database's last error code and message
 * into the result.
 */
#include "controller/settings/database_folder.h"

#include "controller/shared_state/settings_controller.h"
#include "db/database.h"

QCoro::Task<DatabaseMoveResult> relocateDatabaseFolder(QString folder)
{
    const QString trimmed = folder.trimmed();
    DatabaseMoveResult result;
    result.moved = co_await JobDatabase::relocateDatabaseTo(trimmed);
    if (result.moved) {
        SettingsController::instance().updateDatabaseFolder(trimmed);
        co_return result;
    }
    result.permissionDenied = JobDatabase::lastRelocateErrorCode() == QLatin1String("permission_denied");
    result.message = JobDatabase::lastRelocateErrorMessage();
    co_return result;
}
