#pragma once
// The ZRT key-set identification file ("ZRT_zrt_identification" in the ZRT keys folder) and the
// registry values "Generated", "Recorded" and "Installed" that tell which key set was generated,
// recorded and installed.
#include <string>

// The folder beside the program that holds the ZRT keys ("ZRT Keys").
std::string GetZrtIdentificationFolder();
std::string GetZrtIdentificationFilePath();

// Four lines from the "Generated" and "Recorded" values (the recording number plus one); FALSE
// after message 62215.
int WriteZrtIdentificationFile();
int IncrementZrtRecordingNumber();
// Copies the file's first line to "Recorded" / "Keys identification"; FALSE after 62215.
int RecordZrtIdentification();
int SetInstalledZrtKeys(const std::string& text);
int ClearZrtKeyRecords();
// Sets "Installed" / "ZOD perso keys" only when that key exists; never creates it.
int SetInstalledZodPersoKeys(const std::string& text);
// TRUE when the folder or any folder below it holds at least one file.
int FolderHoldsFiles(const std::string& folder);
