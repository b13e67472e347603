// Identifiers of the add-in's resources: the string table and the option dialog.
#pragma once

#define IDS_ENCODER_NAME 32000  // the encoder creator's display name
#define IDS_FILE_FILTER 32001   // the reader creator's file filter

#define IDD_ENCODER_OPTION 101  // choosing the compression level
#define IDC_LEVEL_COMBO 1000
#ifndef IDC_STATIC
#define IDC_STATIC (-1)  // controls that are never addressed
#endif
