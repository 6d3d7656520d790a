// The options of everyday console work, read from the command line into
// g_config (client/config.h): -c/--console, and those that later modules
// add. Start-up calls options_read once, after -h, -V and -w and before
// the final syntax check.
#pragma once

// Takes the options out of argv. A missing or bad value ends the process
// with one line on standard error and status 2.
void options_read(char **argv, int *err);
