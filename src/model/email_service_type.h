#pragma once

// How completion e-mails are sent: through the user's own SMTP server (the
// smtp* settings) or through the Tarnvale relay, which needs no SMTP settings.
// Stored by member name ("ownSmtp", "tarnvaleRelay").
enum class EmailServiceType {
    ownSmtp,
    tarnvaleRelay,
};
