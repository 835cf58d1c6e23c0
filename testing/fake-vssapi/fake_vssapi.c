/* A stand-in for vssapi.dll where there is no shadow-copy service (Wine): its backup
 * components list the shadow copies named in a text file, so that programs that ask the
 * service for its shadow copies can be run against image files.
 *
 * The file is named by the environment variable FAKE_VSS_SNAPSHOTS, one shadow copy a line:
 *   <snapshot id> <snapshot set id> <device object>
 * the identifiers in braces ({xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}), the device object the
 * rest of the line (UTF-8). Without the variable or the file the list is empty. Every method
 * that the listing does not need fails with E_NOTIMPL. */
#define COBJMACROS
#include <windows.h>
#include <objbase.h>
#include <vss.h>
#include <vsbackup.h>

#include <stdio.h>
#include <string.h>

/* Bounds the array inside each enumerator; ReadList stops once this many lines have been accepted. */
#define MAX_SNAPSHOTS 64

typedef struct {
  GUID id;
  GUID setId;
  WCHAR device[MAX_PATH];
} Listed;

/* `iface` must stay the first member, because the methods cast the interface pointer straight to
   this struct. The list is a copy made by Query, so later changes to the file do not reach an
   enumerator already handed out. `next` runs from 0 up to `count`. */
typedef struct {
  IVssEnumObject iface;
  LONG refs;
  ULONG next;
  ULONG count;
  Listed listed[MAX_SNAPSHOTS];
} Enumerator;

/* `iface` comes first here for the same cast. `initialised` starts FALSE from the zeroed
   allocation and gates SetContext and Query. */
typedef struct {
  IVssBackupComponents iface;
  LONG refs;
  BOOL initialised;
} Components;

static HRESULT STDMETHODCALLTYPE NotImplemented(void) { return E_NOTIMPL; }

/* Fills `listed` from the front and returns how many entries are valid. A line that fails to parse
   is skipped without advancing `count`, so the next good line overwrites whatever it left in the
   slot. */
static ULONG ReadList(Listed* listed) {
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("FAKE_VSS_SNAPSHOTS", path, sizeof path);
  /* A result of at least the buffer size means the value did not fit, and the buffer then holds no
     usable path. */
  if (n == 0 || n >= sizeof path) return 0;
  FILE* file = fopen(path, "r");
  if (!file) return 0;
  ULONG count = 0;
  char line[1024];
  while (count < MAX_SNAPSHOTS && fgets(line, sizeof line, file)) {
    char id[64], setId[64];
    int used = 0;
    /* %n stores where the device object begins and is not counted in the result, hence 2. Taking
       the rest of the line by offset lets the device object contain spaces. The width 63 leaves
       room for the null. */
    if (sscanf(line, "%63s %63s %n", id, setId, &used) != 2) continue;
    char* device = line + used;
    device[strcspn(device, "\r\n")] = 0;
    WCHAR wide[64];
    MultiByteToWideChar(CP_UTF8, 0, id, -1, wide, 64);
    if (FAILED(CLSIDFromString(wide, &listed[count].id))) continue;
    MultiByteToWideChar(CP_UTF8, 0, setId, -1, wide, 64);
    if (FAILED(CLSIDFromString(wide, &listed[count].setId))) continue;
    /* The conversion returns 0 when the device object with its null exceeds MAX_PATH characters,
       and such a line is dropped rather than cut short. */
    if (!MultiByteToWideChar(CP_UTF8, 0, device, -1, listed[count].device, MAX_PATH)) continue;
    ++count;
  }
  fclose(file);
  return count;
}

/* Allocates with CoTaskMemAlloc because the receiver releases the text through
   VssFreeSnapshotPropertiesInternal, which uses CoTaskMemFree. Returns NULL when memory runs out. */
static WCHAR* CopyText(const WCHAR* text) {
  size_t bytes = (wcslen(text) + 1) * sizeof(WCHAR);
  WCHAR* copy = CoTaskMemAlloc(bytes);
  if (copy) memcpy(copy, text, bytes);
  return copy;
}

/* ---- IVssEnumObject ---- */

static HRESULT STDMETHODCALLTYPE EnumQueryInterface(IVssEnumObject* This, REFIID riid, void** out) {
  if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, &IID_IVssEnumObject)) {
    *out = This;
    IVssEnumObject_AddRef(This);
    return S_OK;
  }
  *out = NULL;
  return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE EnumAddRef(IVssEnumObject* This) {
  return InterlockedIncrement(&((Enumerator*)This)->refs);
}

/* Frees the block that Query allocated from the same process heap. The count is returned from the
   local copy, since the object may be gone by then. */
static ULONG STDMETHODCALLTYPE EnumRelease(IVssEnumObject* This) {
  LONG refs = InterlockedDecrement(&((Enumerator*)This)->refs);
  if (refs == 0) HeapFree(GetProcessHeap(), 0, This);
  return refs;
}

/* Hands out up to `celt` entries and moves the position on. With three listed and `celt` 2, the
   calls give 2 with S_OK, 1 with S_FALSE, then 0 with S_FALSE, so a caller must look at `fetched`
   before it stops on S_FALSE. The caller owns the text in each entry. */
static HRESULT STDMETHODCALLTYPE EnumNext(IVssEnumObject* This, ULONG celt, VSS_OBJECT_PROP* rgelt,
                                          ULONG* fetched) {
  Enumerator* e = (Enumerator*)This;
  ULONG done = 0;
  while (done < celt && e->next < e->count) {
    const Listed* l = &e->listed[e->next++];
    VSS_OBJECT_PROP* p = &rgelt[done++];
    /* Zeroing leaves the strings that are not set here NULL, which the freeing function relies on. */
    memset(p, 0, sizeof *p);
    p->Type = VSS_OBJECT_SNAPSHOT;
    p->Obj.Snap.m_SnapshotId = l->id;
    p->Obj.Snap.m_SnapshotSetId = l->setId;
    p->Obj.Snap.m_lSnapshotsCount = 1;
    p->Obj.Snap.m_pwszSnapshotDeviceObject = CopyText(l->device);
    p->Obj.Snap.m_eStatus = VSS_SS_CREATED;
  }
  if (fetched) *fetched = done;
  return done == celt ? S_OK : S_FALSE;
}

/* Stays empty until DllMain fills it on process attach, before a caller can obtain an object that
   points to it. */
static IVssEnumObjectVtbl enumVtbl;

/* ---- IVssBackupComponents ---- */

static HRESULT STDMETHODCALLTYPE QueryInterface(IVssBackupComponents* This, REFIID riid, void** out) {
  /* IUnknown is the one interface answered, and the reference added here is the caller's to
     release. */
  if (IsEqualIID(riid, &IID_IUnknown)) {
    *out = This;
    IVssBackupComponents_AddRef(This);
    return S_OK;
  }
  *out = NULL;
  return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE AddRef(IVssBackupComponents* This) {
  return InterlockedIncrement(&((Components*)This)->refs);
}

static ULONG STDMETHODCALLTYPE Release(IVssBackupComponents* This) {
  LONG refs = InterlockedDecrement(&((Components*)This)->refs);
  if (refs == 0) HeapFree(GetProcessHeap(), 0, This);
  return refs;
}

static HRESULT STDMETHODCALLTYPE InitializeForBackup(IVssBackupComponents* This, BSTR xml) {
  (void)xml;
  ((Components*)This)->initialised = TRUE;
  return S_OK;
}

/* Before InitializeForBackup this fails with VSS_E_BAD_STATE; afterwards any context is accepted
   and has no effect on what Query lists. */
static HRESULT STDMETHODCALLTYPE SetContext(IVssBackupComponents* This, LONG context) {
  (void)context;
  return ((Components*)This)->initialised ? S_OK : VSS_E_BAD_STATE;
}

/* Needs InitializeForBackup first and supports one request: all snapshots, with no object to start
   from. The file is read anew on each call. An empty list still succeeds, with an enumerator whose
   first Next yields nothing. */
static HRESULT STDMETHODCALLTYPE Query(IVssBackupComponents* This, VSS_ID queried, VSS_OBJECT_TYPE queriedType,
                                       VSS_OBJECT_TYPE returnedType, IVssEnumObject** out) {
  (void)queried;
  if (!((Components*)This)->initialised) return VSS_E_BAD_STATE;
  if (queriedType != VSS_OBJECT_NONE || returnedType != VSS_OBJECT_SNAPSHOT || !out) return E_INVALIDARG;
  Enumerator* e = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *e);
  if (!e) return E_OUTOFMEMORY;
  e->iface.lpVtbl = &enumVtbl;
  /* This first reference belongs to the caller, whose Release frees the enumerator. */
  e->refs = 1;
  e->count = ReadList(e->listed);
  *out = &e->iface;
  return S_OK;
}

static IVssBackupComponentsVtbl componentsVtbl;

/* Treats the vtable as a plain array of pointers, so its size in bytes divided by the pointer size
   is the number of slots. */
static void FillWithNotImplemented(void* vtbl, size_t bytes) {
  void** slots = vtbl;
  for (size_t i = 0; i < bytes / sizeof(void*); ++i) slots[i] = (void*)NotImplemented;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    /* The fill has to come before the assignments below, or it would overwrite them. */
    FillWithNotImplemented(&componentsVtbl, sizeof componentsVtbl);
    componentsVtbl.QueryInterface = QueryInterface;
    componentsVtbl.AddRef = AddRef;
    componentsVtbl.Release = Release;
    componentsVtbl.InitializeForBackup = InitializeForBackup;
    componentsVtbl.SetContext = SetContext;
    componentsVtbl.Query = Query;
    FillWithNotImplemented(&enumVtbl, sizeof enumVtbl);
    enumVtbl.QueryInterface = EnumQueryInterface;
    enumVtbl.AddRef = EnumAddRef;
    enumVtbl.Release = EnumRelease;
    enumVtbl.Next = EnumNext;
  }
  return TRUE;
}

/* Returns an object with one reference, owned by the caller, and not yet initialised. */
HRESULT WINAPI CreateVssBackupComponentsInternal(IVssBackupComponents** out) {
  if (!out) return E_INVALIDARG;
  Components* c = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *c);
  if (!c) return E_OUTOFMEMORY;
  c->iface.lpVtbl = &componentsVtbl;
  c->refs = 1;
  *out = &c->iface;
  return S_OK;
}

/* Frees the strings but not the structure, which is the caller's. EnumNext sets just the device
   object; the other pointers are NULL, which CoTaskMemFree accepts. */
void WINAPI VssFreeSnapshotPropertiesInternal(VSS_SNAPSHOT_PROP* prop) {
  if (!prop) return;
  CoTaskMemFree(prop->m_pwszSnapshotDeviceObject);
  CoTaskMemFree(prop->m_pwszOriginalVolumeName);
  CoTaskMemFree(prop->m_pwszOriginatingMachine);
  CoTaskMemFree(prop->m_pwszServiceMachine);
  CoTaskMemFree(prop->m_pwszExposedName);
  CoTaskMemFree(prop->m_pwszExposedPath);
  /* Clearing the pointers makes a second call on the same structure harmless. */
  memset(prop, 0, sizeof *prop);
}
