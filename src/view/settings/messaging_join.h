#pragma once

// Builds the messaging services into the application: the e-mail and
// Telegram notice senders, the batch end messages, the two settings pages
// and the start and stop of the chat control services with the root view.
// Called once before the main page is built.
void installMessaging();

// The Discord part of installMessaging(): its settings page and its control
// service's start and stop.
void installDiscordMessaging();
