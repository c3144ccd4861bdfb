/*
 * Lets a test change the registry and puts it back when the fixture is destroyed, with one
 * implementation for the live Windows registry and one for hive files in a test prefix. On Windows
 * the setters turn their values into raw bytes and pass them to one write function, which creates
 * missing keys, saves what a value held before and notes both in a journal kept in the registry
 * itself. The destructor undoes the changes and then drops the journal, so a program killed in
 * between leaves enough for a later fixture to finish the work. Elsewhere a setter loads a hive
 * file, edits it and saves it, and the destructor restores the whole file as it was before the
 * first edit.
 */
#include "registry_fixture.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/wide_text.h"
#else
#include <map>
#include <optional>

#include "hive_writer.h"
#endif

namespace velk::testing {

#ifdef _WIN32

namespace {

HKEY root_of(RegistryHive hive)
{
    return hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Writes each unit low byte first, the order the registry keeps text in: 0x20AC becomes AC 20.
std::vector<std::uint8_t> utf16_bytes(std::wstring_view text)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (wchar_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    }
    return bytes;
}

// The extra unit takes in the terminating null that c_str() guarantees, because registry strings
// are stored with it. "ab" gives six bytes: 61 00 62 00 00 00.
std::vector<std::uint8_t> string_data(std::string_view value)
{
    std::wstring wide = platform::win32::to_wide(value);
    return utf16_bytes(std::wstring_view(wide.c_str(), wide.size() + 1));
}

// What the live fixtures will undo, written down before each change: a test program killed
// before its fixture ends (a ctest timeout, a developer's kill) would otherwise leave the
// shared registry as the test made it, the user's roaming folder naming a test's deleted
// folder among others. The next fixture to find no other alive undoes it.
constexpr const wchar_t* kJournalParent = L"Software\\VELK Test";
constexpr const wchar_t* kJournalKey = L"Software\\VELK Test\\Registry Fixture Journal";

// Fixtures of this thread alive now; the lock is recursive for its owner.
thread_local int alive_fixtures = 0;
// Names the journal's entries in the order they were made, across the fixtures of a process.
unsigned next_journal_entry = 0;

}  // namespace

// The undo record of one fixture. The same struct also serves to replay a leftover journal entry,
// in which case it holds no lock.
struct RegistryFixture::Backend {
    struct CreatedKey {
        HKEY root;
        std::wstring path;
    };
    // A value of a key that existed before the fixture, as it was (nullopt: absent).
    struct ChangedValue {
        HKEY root;
        std::wstring key;
        std::wstring name;
        std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> previous;
    };

    HANDLE lock = nullptr;
    // Kept in order of creation, so a parent stands before its subkeys and going through the list
    // backwards meets the subkeys first.
    std::vector<CreatedKey> created_keys;
    // Holds at most one record for a value, taken at its first change, so later writes by the same
    // fixture cannot replace the original contents.
    std::vector<ChangedValue> changed_values;
    std::vector<std::wstring> journal_entries;

    // One entry: a key made (no "Name"), or a value changed with what it held before (no
    // "Previous": it was absent).
    void journal(HKEY root, const std::wstring& key, const std::wstring* name,
                 const std::optional<std::pair<DWORD, std::vector<std::uint8_t>>>* previous)
    {
        wchar_t number[16];
        // Padding to ten digits makes text order equal to number order: entry 9 is "0000000009"
        // and sorts before "0000000010". The replay of a leftover journal depends on this.
        std::swprintf(number, 16, L"%010u", next_journal_entry++);
        std::wstring entry_path = std::wstring(kJournalKey) + L"\\" + number;
        HKEY entry = nullptr;
        // When the entry cannot be made the change still goes ahead. This fixture's own lists undo
        // it, so the journal matters only if the program is killed.
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, entry_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &entry, nullptr) != ERROR_SUCCESS)
            return;
        // The journal lies under the current user for both roots, so the root of the changed key
        // has to be stored as data.
        DWORD local_machine = root == HKEY_LOCAL_MACHINE ? 1 : 0;
        ::RegSetValueExW(entry, L"LocalMachine", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&local_machine),
                         sizeof local_machine);
        ::RegSetValueExW(entry, L"Key", 0, REG_SZ, reinterpret_cast<const BYTE*>(key.c_str()),
                         static_cast<DWORD>((key.size() + 1) * sizeof(wchar_t)));
        if (name)
            ::RegSetValueExW(entry, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name->c_str()),
                             static_cast<DWORD>((name->size() + 1) * sizeof(wchar_t)));
        // The outer pointer is null for a created key, and the inner optional is empty for a value
        // that did not exist. The old data is stored under its own registry type, so the type
        // comes back along with the bytes.
        if (previous && *previous) {
            const auto& [type, data] = **previous;
            ::RegSetValueExW(entry, L"Previous", 0, type, data.empty() ? nullptr : data.data(),
                             static_cast<DWORD>(data.size()));
        }
        ::RegCloseKey(entry);
        journal_entries.push_back(number);
    }

    // Runs after undo(). If the program dies before the entries are gone, the next replay merely
    // restores the same old values and deletes the same keys again.
    void forget_journal()
    {
        HKEY journal_key = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, kJournalKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &journal_key) !=
            ERROR_SUCCESS)
            return;
        // Removes the entries of this fixture alone; those of an outer fixture on the same thread
        // are still needed.
        for (const auto& entry : journal_entries)
            ::RegDeleteKeyExW(journal_key, entry.c_str(), KEY_WOW64_64KEY, 0);
        ::RegCloseKey(journal_key);
        journal_entries.clear();
        // Gone once empty, which it is when the last fixture ends.
        if (::RegDeleteKeyExW(HKEY_CURRENT_USER, kJournalKey, KEY_WOW64_64KEY, 0) == ERROR_SUCCESS)
            ::RegDeleteKeyExW(HKEY_CURRENT_USER, kJournalParent, KEY_WOW64_64KEY, 0);
    }

    // Undoes, last first, what the journal holds: with no fixture alive, what a killed
    // program's fixtures left.
    static void undo_left_journal()
    {
        HKEY journal_key = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, kJournalKey, 0, KEY_READ | KEY_WOW64_64KEY, &journal_key) !=
            ERROR_SUCCESS)
            return;
        std::vector<std::wstring> entries;
        wchar_t name[256];
        // All names are collected before anything is undone or deleted, since the indexes of an
        // enumeration shift when subkeys disappear.
        for (DWORD index = 0;; ++index) {
            // Set anew on each round, because the call reads it as the buffer's capacity and
            // overwrites it with the name's length without the null.
            DWORD length = 256;
            if (::RegEnumKeyExW(journal_key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            entries.emplace_back(name, length);
        }
        // Sorting through reverse iterators gives descending order, so the newest change comes
        // first.
        std::sort(entries.rbegin(), entries.rend());
        for (const auto& entry : entries) {
            // A fresh record for each entry keeps the undoing in strict journal order. One shared
            // record would handle all values before all keys. An entry that cannot be read leaves
            // the record empty, and undo() then does nothing.
            Backend left;
            left.read_journal_entry(journal_key, entry);
            left.undo();
        }
        ::RegCloseKey(journal_key);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kJournalKey);
        ::RegDeleteKeyExW(HKEY_CURRENT_USER, kJournalKey, KEY_WOW64_64KEY, 0);
        ::RegDeleteKeyExW(HKEY_CURRENT_USER, kJournalParent, KEY_WOW64_64KEY, 0);
    }

    // Turns one entry back into the record that journal() was given, so undo() can treat it like a
    // change of this process.
    void read_journal_entry(HKEY journal_key, const std::wstring& entry_name)
    {
        HKEY entry = nullptr;
        if (::RegOpenKeyExW(journal_key, entry_name.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &entry) != ERROR_SUCCESS)
            return;
        auto read = [entry](const wchar_t* value) -> std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> {
            DWORD type = 0;
            DWORD size = 0;
            // The first call asks for the size alone, the second fetches the data. A missing value
            // gives nullopt, which the code below takes as information.
            if (::RegQueryValueExW(entry, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
                return std::nullopt;
            std::vector<std::uint8_t> data(size);
            if (::RegQueryValueExW(entry, value, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
                return std::nullopt;
            data.resize(size);
            return std::make_pair(type, std::move(data));
        };
        auto text = [](const std::vector<std::uint8_t>& data) {
            // Whole units only: five bytes give two units and four bytes are copied.
            std::wstring value(data.size() / sizeof(wchar_t), L'\0');
            std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(value.size() * sizeof(wchar_t)),
                      reinterpret_cast<std::uint8_t*>(value.data()));
            // Going through c_str() cuts the text at its first null, so the stored terminator does
            // not become part of the path or name.
            return std::wstring(value.c_str());
        };
        auto local_machine = read(L"LocalMachine");
        auto key = read(L"Key");
        auto name = read(L"Name");
        // An entry without a root or key is skipped. Otherwise a "Name" marks a changed value and
        // its absence a created key; a missing "Previous" passes on as nullopt, which makes undo()
        // delete the value.
        if (local_machine && key && local_machine->second.size() == sizeof(DWORD)) {
            HKEY root = local_machine->second[0] ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
            if (name)
                changed_values.push_back({root, text(key->second), text(name->second), read(L"Previous")});
            else
                created_keys.push_back({root, text(key->second)});
        }
        ::RegCloseKey(entry);
    }

    // Compares without regard to case, as the registry does with key names; otherwise a second
    // spelling of a path would count as another key.
    bool was_created(HKEY root, const std::wstring& path) const
    {
        for (const auto& key : created_keys)
            if (key.root == root && ::CompareStringOrdinal(key.path.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL)
                return true;
        return false;
    }

    bool already_changed(HKEY root, const std::wstring& key, const std::wstring& name) const
    {
        for (const auto& value : changed_values)
            if (value.root == root &&
                ::CompareStringOrdinal(value.key.c_str(), -1, key.c_str(), -1, TRUE) == CSTR_EQUAL &&
                ::CompareStringOrdinal(value.name.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL)
                return true;
        return false;
    }

    // Opens the key for writing, creating each missing component and remembering it.
    Result<HKEY> open_for_writing(HKEY root, const std::wstring& path)
    {
        HKEY handle = nullptr;
        std::size_t end = 0;
        // Each round opens one component more: for "Software\A\B" it is "Software", then
        // "Software\A", then the whole path, when find returns npos and substr takes everything.
        // Creating the full path at once would not tell which parents were new.
        while (end != std::wstring::npos) {
            end = path.find(L'\\', end + 1);
            std::wstring partial = path.substr(0, end);
            if (handle)
                ::RegCloseKey(handle);
            handle = nullptr;
            DWORD disposition = 0;
            // The 64-bit view is named here and wherever else a key is opened or deleted one by
            // one, so that a 32-bit and a 64-bit program work on the same keys.
            LONG status = ::RegCreateKeyExW(root, partial.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &handle, &disposition);
            // Components made before the failing one are already in created_keys, so undo()
            // removes them even though the call returns an error.
            if (status != ERROR_SUCCESS)
                return platform::win32::error_from_code(static_cast<std::uint32_t>(status));
            if (disposition == REG_CREATED_NEW_KEY) {
                journal(root, partial, nullptr, nullptr);
                created_keys.push_back({root, partial});
            }
        }
        return handle;
    }

    // All value setters end here. The old contents must be saved and journaled before the new data
    // is set, or there would be nothing to go back to.
    Result<void> write(RegistryHive hive, std::string_view key, std::string_view name, DWORD type,
                       const std::vector<std::uint8_t>& data)
    {
        HKEY root = root_of(hive);
        std::wstring key_path = platform::win32::to_wide(key);
        std::wstring value_name = platform::win32::to_wide(name);
        HKEY handle = TRY(open_for_writing(root, key_path));
        // A value in a key this fixture made needs no record, because the key itself is deleted. A
        // value changed before keeps its first record: writing 1 and then 2 over an original 0
        // must bring back 0.
        if (!was_created(root, key_path) && !already_changed(root, key_path, value_name)) {
            // Starts as absent and stays so when the query finds no value; undo() then deletes the
            // value instead of restoring it.
            ChangedValue change{root, key_path, value_name, std::nullopt};
            DWORD previous_type = 0;
            DWORD size = 0;
            if (::RegQueryValueExW(handle, value_name.c_str(), nullptr, &previous_type, nullptr, &size) ==
                ERROR_SUCCESS) {
                std::vector<std::uint8_t> previous(size);
                if (::RegQueryValueExW(handle, value_name.c_str(), nullptr, &previous_type, previous.data(), &size) ==
                    ERROR_SUCCESS) {
                    previous.resize(size);
                    change.previous = std::make_pair(previous_type, std::move(previous));
                }
            }
            journal(root, key_path, &value_name, &change.previous);
            changed_values.push_back(std::move(change));
        }
        LONG status = ::RegSetValueExW(handle, value_name.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                                       static_cast<DWORD>(data.size()));
        ::RegCloseKey(handle);
        if (status != ERROR_SUCCESS)
            return platform::win32::error_from_code(static_cast<std::uint32_t>(status));
        return {};
    }

    // Values come first and created keys after them. Failures are passed over, so one change that
    // cannot be undone does not hold up the others.
    void undo()
    {
        for (auto change = changed_values.rbegin(); change != changed_values.rend(); ++change) {
            HKEY handle = nullptr;
            // A key that has vanished since is left alone and not created again.
            if (::RegOpenKeyExW(change->root, change->key.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &handle) !=
                ERROR_SUCCESS)
                continue;
            if (change->previous) {
                const auto& [type, data] = *change->previous;
                ::RegSetValueExW(handle, change->name.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                                 static_cast<DWORD>(data.size()));
            } else {
                ::RegDeleteValueW(handle, change->name.c_str());
            }
            ::RegCloseKey(handle);
        }
        // Deepest first; a key that something else gave a subkey meanwhile stays.
        for (auto key = created_keys.rbegin(); key != created_keys.rend(); ++key)
            ::RegDeleteKeyExW(key->root, key->path.c_str(), KEY_WOW64_64KEY, 0);
    }
};

// The prefix is not used, since the live registry is shared by all programs. The named mutex lets
// one thread at a time hold fixtures, while that thread may nest several. A fixture must end on
// the thread that made it, because both the mutex and the counter belong to the thread, and nested
// ones must end in reverse order to restore the right values.
RegistryFixture::RegistryFixture(const TestPrefix&)
    : m_backend(std::make_unique<Backend>())
{
    // Every program of a test run shares the prefix's registry and its named objects.
    m_backend->lock = ::CreateMutexW(nullptr, FALSE, L"velk-test-registry-fixture");
    if (m_backend->lock)
        ::WaitForSingleObject(m_backend->lock, INFINITE);  // an abandoned lock is ours too
    // With the lock held and no other fixture on this thread, entries still in the journal come
    // from a program that ended early. A nested fixture must skip this, or it would undo the
    // changes of the outer one.
    if (alive_fixtures++ == 0)
        Backend::undo_left_journal();
}

RegistryFixture::~RegistryFixture()
{
    // Undoing comes before the release of the lock, so the next fixture to wait for it finds the
    // registry restored and does not save test values as originals.
    m_backend->undo();
    m_backend->forget_journal();
    --alive_fixtures;
    if (m_backend->lock) {
        ::ReleaseMutex(m_backend->lock);
        ::CloseHandle(m_backend->lock);
    }
}

// Makes missing parents too, and leaves an existing key as it is, with nothing to undo.
Result<void> RegistryFixture::create_key(RegistryHive hive, std::string_view key)
{
    HKEY handle = TRY(m_backend->open_for_writing(root_of(hive), platform::win32::to_wide(key)));
    ::RegCloseKey(handle);
    return {};
}

Result<void> RegistryFixture::set_string(RegistryHive hive, std::string_view key, std::string_view name,
                                         std::string_view value)
{
    return m_backend->write(hive, key, name, REG_SZ, string_data(value));
}

Result<void> RegistryFixture::set_expand_string(RegistryHive hive, std::string_view key, std::string_view name,
                                                std::string_view value)
{
    return m_backend->write(hive, key, name, REG_EXPAND_SZ, string_data(value));
}

// The strings follow one another, each with its null, and one more null unit ends the list: "a"
// and "b" give 61 00 00 00 62 00 00 00 00 00. An empty list is that last unit alone.
Result<void> RegistryFixture::set_multi_string(RegistryHive hive, std::string_view key, std::string_view name,
                                               const std::vector<std::string>& values)
{
    std::vector<std::uint8_t> data;
    for (const auto& value : values) {
        auto bytes = string_data(value);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    data.insert(data.end(), {0, 0});
    return m_backend->write(hive, key, name, REG_MULTI_SZ, data);
}

Result<void> RegistryFixture::set_dword(RegistryHive hive, std::string_view key, std::string_view name,
                                        std::uint32_t value)
{
    std::vector<std::uint8_t> data;
    // Lowest byte first, as REG_DWORD is stored: 0x12345678 becomes 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8)
        data.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    return m_backend->write(hive, key, name, REG_DWORD, data);
}

Result<void> RegistryFixture::set_binary(RegistryHive hive, std::string_view key, std::string_view name,
                                         std::vector<std::uint8_t> data)
{
    return m_backend->write(hive, key, name, REG_BINARY, data);
}

// The type and bytes go through unchanged, so a test can store data that does not fit its type,
// such as a string without its null.
Result<void> RegistryFixture::set_raw(RegistryHive hive, std::string_view key, std::string_view name,
                                      std::uint32_t type, std::vector<std::uint8_t> data)
{
    return m_backend->write(hive, key, name, type, data);
}

#else

namespace {

hive_writer::HiveKind kind_of(RegistryHive hive)
{
    return hive == RegistryHive::LocalMachine ? hive_writer::HiveKind::LocalMachine
                                              : hive_writer::HiveKind::CurrentUser;
}

}  // namespace

// Restores by whole file and not by value, so no list of changed keys is needed.
struct RegistryFixture::Backend {
    std::filesystem::path prefix_root;
    // Each hive file as it was before the first edit (nullopt: there was none).
    std::map<hive_writer::HiveKind, std::optional<std::string>> originals;

    // Loads the hive, applies the change and saves it again: each call leaves whole files,
    // so the core reads what the test wrote up to that moment.
    template<typename Change>
    Result<void> edit(RegistryHive hive, Change&& change)
    {
        auto kind = kind_of(hive);
        auto path = hive_writer::hive_path(prefix_root, kind);
        // Taken before the first edit of a hive and not again, so later edits cannot replace the
        // original. It also happens before the load, so undo() has its record even when loading
        // fails.
        if (!originals.contains(kind))
            originals[kind] = std::filesystem::exists(path) ? std::optional(read_file(path)) : std::nullopt;
        auto file = TRY(hive_writer::HiveFile::load_from_prefix(prefix_root, kind));
        change(file);
        return file.save_to_prefix(prefix_root);
    }

    // Touches just the hives that were edited. Anything else written to such a file since the
    // first edit goes back too, and a file that did not exist before is removed.
    void undo()
    {
        for (const auto& [kind, original] : originals) {
            auto path = hive_writer::hive_path(prefix_root, kind);
            std::error_code ignored;
            if (original)
                write_file(path, *original);
            else
                std::filesystem::remove(path, ignored);
        }
    }
};

// The edits stay in the files below this prefix, so no lock or journal is taken here.
RegistryFixture::RegistryFixture(const TestPrefix& prefix)
    : m_backend(std::make_unique<Backend>(Backend{prefix.root(), {}}))
{
}

RegistryFixture::~RegistryFixture()
{
    m_backend->undo();
}

Result<void> RegistryFixture::create_key(RegistryHive hive, std::string_view key)
{
    return m_backend->edit(hive, [&](hive_writer::HiveFile& file) { file.create_key(key); });
}

Result<void> RegistryFixture::set_string(RegistryHive hive, std::string_view key, std::string_view name,
                                         std::string_view value)
{
    return m_backend->edit(hive, [&](hive_writer::HiveFile& file) { file.set_string(key, name, value); });
}

Result<void> RegistryFixture::set_expand_string(RegistryHive hive, std::string_view key, std::string_view name,
                                                std::string_view value)
{
    return m_backend->edit(hive, [&](hive_writer::HiveFile& file) { file.set_expand_string(key, name, value); });
}

Result<void> RegistryFixture::set_multi_string(RegistryHive hive, std::string_view key, std::string_view name,
                                               const std::vector<std::string>& values)
{
    return m_backend->edit(hive, [&](hive_writer::HiveFile& file) { file.set_multi_string(key, name, values); });
}

Result<void> RegistryFixture::set_dword(RegistryHive hive, std::string_view key, std::string_view name,
                                        std::uint32_t value)
{
    return m_backend->edit(hive, [&](hive_writer::HiveFile& file) { file.set_dword(key, name, value); });
}

Result<void> RegistryFixture::set_binary(RegistryHive hive, std::string_view key, std::string_view name,
                                         std::vector<std::uint8_t> data)
{
    // Moving out of the captured parameter works because edit() calls the change once at most.
    return m_backend->edit(hive, [&](hive_writer::HiveFile& file) { file.set_binary(key, name, std::move(data)); });
}

Result<void> RegistryFixture::set_raw(RegistryHive hive, std::string_view key, std::string_view name,
                                      std::uint32_t type, std::vector<std::uint8_t> data)
{
    return m_backend->edit(hive, [&](hive_writer::HiveFile& file) { file.set_raw(key, name, type, std::move(data)); });
}

#endif

}  // namespace velk::testing
