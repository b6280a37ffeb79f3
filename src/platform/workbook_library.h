// The workbook library: workbook files (".kovra") served as library archives
// and as containers of attached files, over the store of workbook_store.h.
// The kernel passes its service table first wherever an operation has one;
// "this://" stands for the workbook the front end has open, which the
// library learns through the vector. Library members are kept by their name
// less a trailing ".k" ("f.k" and "f" name the same member).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/dag.h"

struct WorkbookServices {
  // The workbook file the front end has open; empty when there is none.
  std::string (*workbookDatabase)();
  // The date list karch shows for a time: [y, m, d, h, m, s], or [].
  DAG (*dateList)(int64_t seconds);
};

// Where a "kovra://" address splits into its workbook file and its member
// path: the offset of the separator after the first of ".kovra/", ".KOVRA/",
// ".Kovra/", ".kovra\", ".KOVRA\", ".Kovra\" (tried in this order); for an
// address that ends in ".kovra", ".KOVRA" or ".Kovra" without a separator
// (the workbook itself), its length; 0 for any other text. The workbook file
// is the text between "kovra://" and that offset, the member path the rest.
size_t SplitKovraAddress(const char *address);

namespace ZivarIorkbook::Kovra {

// The vector used by the calls that take none (set by the kernel at start-up).
void setKernelVector(const WorkbookServices *kernelVector);

bool isValidWorkbook(const char *path);
// A handle of the workbook's archive (null when it is no workbook); handles
// stay valid until closeKovraLibraries(), the file behind them being opened
// again after a cleanup.
void *openAsKovraArchive(const WorkbookServices *kernelVector, const char *path);
bool getBoolKLAProperty(void *handle, const char *property);
int64_t getIntKLAProperty(void *handle, const char *property);
bool setBoolKLAProperty(void *handle, const char *property, bool value);
int64_t setIntKLAProperty(void *handle, const char *property, int64_t value);
// The member's .k bytes, allocated with malloc (the caller frees them);
// length 0 and null data when absent.
void readKovraName(const WorkbookServices *kernelVector, void *handle, const char *member, char **data, size_t *length);
// Stores the member in one transaction; raises when it cannot be stored.
void writeKovraName(const WorkbookServices *kernelVector, const char *archivePath, const char *member, const char *data,
                    size_t length);
// 1 deleted, -1 not there.
int deleteMember(const WorkbookServices *kernelVector, const char *member, void *handle);
uint64_t createUniqueObjectNumber(void *handle);
void cleanup(const char *path);
void cleanup();
void closeKovraLibraries(const char *path);
void closeKovraLibraries();

// karch's workbook commands. karchCreate answers NULL; karchList the list of
// [name, date list, 0, length] of the library members (object members left
// out when filter is set).
DAG karchCreate(const WorkbookServices *kernelVector, const char *path, int32_t priority, int64_t time, int32_t mode,
                void *, void *);
DAG karchList(const WorkbookServices *kernelVector, void *handle, int filter);
DAG karchVacuum(const WorkbookServices *kernelVector, const char *path);
// (command or code, workbook, file, member, file, member, ...): the files'
// bytes become members; karch's add and update make library members, every
// other command or code attachments. update set: only members already there.
DAG addAttachment(const WorkbookServices *kernelVector, DAG arguments, int update);
// (command or code, workbook, member, ...).
DAG deleteAttachment(const WorkbookServices *kernelVector, DAG arguments);
// (command or code, workbook, name, new name, ...): karch's rename renames
// library members, a code attachments.
DAG renameAttachment(const WorkbookServices *kernelVector, DAG arguments);
// Workbook addresses "kovra://<file>.kovra/<member>" and "this://<member>"
// (the front end's workbook, named by the service table): a workbook's
// attachments, their names split at '/' into folders. Attachment names are
// kept with '/' between folders ('\\' in a name given is read as '/') and
// without leading separators, however they are given.
// True when the address names an attachment of an existing workbook.
bool uriExists(const WorkbookServices *kernelVector, const char *address);
// The STRING path of a private local copy of the attachment (owner-only,
// in the temporary directory), made once per address and kept until
// releaseURI; raises when the attachment is absent.
DAG openURI(const WorkbookServices *kernelVector, const char *address);
// The same; madeCopy tells whether this call made the copy (its caller then
// releases it) or answered one that is already out.
DAG openURI(const WorkbookServices *kernelVector, const char *address, bool *madeCopy);
// The workbook file and attachment name of a local copy that openURI
// answered; false when path is no such copy.
bool localCopyOrigin(const char *path, std::string *workbook, std::string *member);
// Deletes the attachment an address names; a local copy of it that is out
// goes without being stored. False when there is no such attachment.
bool removeURI(const WorkbookServices *kernelVector, const char *address);
// True for a workbook's root and for a folder that holds attachments.
bool isDirectory(const WorkbookServices *kernelVector, const char *address);
// The LIST of the names directly under the folder (attachments and inner
// folders); raises when the address is no directory.
DAG listDirectory(const WorkbookServices *kernelVector, const char *address);
// Done with a local copy that openURI answered: its bytes are stored back
// when they changed, and the copy is removed. False when path is no copy.
bool releaseURI(const char *path);
// releaseURI for every local copy still there (copies that fail to go back
// are left in place).
void releaseAllURIs();

// (operation, workbook file, password): true when the workbook may be opened.
DAG passwordAuthenticate(const WorkbookServices *kernelVector, DAG arguments);

}  // namespace ZivarIorkbook::Kovra
