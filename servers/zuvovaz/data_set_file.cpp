// data_set_file.cpp -- the saved data set: a JSON object
//   {"format": "zuvovaz data set", "version": 1, "bench": B, "mode": M,
//    "groups": [{"header": [line, ...], "records": [[value, ...], ...]}]}
// where each header line is a group line as the stream carried it and each
// value is null (missing), a string (TYPE_CHAR), or a number; the numbers
// that JSON cannot hold are the strings "inf" and "-inf".
#include "data_set_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringDecoder>

#include <cmath>

#include "stream_parser.h"

namespace zuvovaz {
namespace {

// Converts a data set to a JSON document and back, and wraps both directions in file access.
// Saving turns the columns into one array per record and stops at text that JSON cannot carry.
// Loading does not fill a DataSet itself: it feeds a StreamParser the items in stream order, from
// the bench and mode through each group's begin, header, records and end. The parsed set is taken
// only after finish succeeds, so a failure at any step leaves the caller's set as it was.
constexpr const char *kFormat = "zuvovaz data set";
constexpr int kVersion = 1;

// JSON texts are Unicode: a text that is not valid UTF-8 could not be
// written without changing it, so saving refuses it instead.
bool to_string(const std::string &text, QString *out) {
    // Stateless makes a sequence cut off at the end of the text count as an error, instead of
    // being held back for a following call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *out = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return !decoder.hasError();
}

std::string from_string(const QString &text) { return text.toUtf8().toStdString(); }

QJsonValue number_value(double value) {
    // NaN is how a column marks a missing number, so it becomes null. It is tested first because
    // it is neither infinite nor a value to write.
    if (std::isnan(value)) return QJsonValue(QJsonValue::Null);
    if (std::isinf(value)) return QJsonValue(value > 0 ? "inf" : "-inf");
    return QJsonValue(value);
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// Null means missing for either kind of field, and leaves text and number untouched. The error
// says only what is wrong: the caller puts the group, record and value numbers in front.
bool value_from_json(const QJsonValue &json, FieldType type, RecordValue *value, std::string *error) {
    value->missing = json.isNull();
    if (value->missing) return true;
    if (type == FieldType::kChar) {
        // The comma expression sets the error and then yields false as the result.
        if (!json.isString()) return (*error = "a TYPE_CHAR value that is not a string", false);
        value->text = from_string(json.toString());
        return true;
    }
    if (json.isDouble()) {
        value->number = json.toDouble();
        return true;
    }
    // Reached only for numeric fields. In a TYPE_CHAR field "inf" has already been accepted above
    // as ordinary text.
    if (json.isString() && (json.toString() == "inf" || json.toString() == "-inf")) {
        value->number = json.toString() == "inf" ? INFINITY : -INFINITY;
        return true;
    }
    *error = "a numeric value that is not a number";
    return false;
}

}  // namespace

// *json is assigned only at the end, so a refused text leaves it unchanged.
bool data_set_to_json(const DataSet &set, std::string *json, std::string *error) {
    QJsonObject root;
    QString bench, mode;
    if (!to_string(set.bench, &bench) || !to_string(set.mode, &mode)) {
        *error = "the bench identifier is not valid UTF-8";
        return false;
    }
    root["format"] = kFormat;
    root["version"] = kVersion;
    root["bench"] = bench;
    root["mode"] = mode;
    QJsonArray groups;
    for (const Group &group : set.groups) {
        QJsonArray header;
        for (const std::string &line : group.header) {
            QString text;
            if (!to_string(line, &text)) {
                *error = "a header line of the data set is not valid UTF-8";
                return false;
            }
            header.append(text);
        }
        QJsonArray records;
        // Memory holds one column per field, the file one array per row. This relies on columns
        // being parallel to fields and on each column having group.rows entries in the vector its
        // type uses.
        for (std::size_t row = 0; row < group.rows; ++row) {
            QJsonArray record;
            for (std::size_t f = 0; f < group.fields.size(); ++f) {
                const Column &column = group.columns[f];
                // Numeric columns carry their missing values as NaN, which number_value turns into
                // null. Text columns need the separate flag, since an empty string is a value of
                // its own.
                if (is_numeric(group.fields[f].type)) {
                    record.append(number_value(column.numbers[row]));
                } else if (column.text_missing[row]) {
                    record.append(QJsonValue(QJsonValue::Null));
                } else {
                    QString text;
                    if (!to_string(column.texts[row], &text)) {
                        *error = "a text value of the data set is not valid UTF-8";
                        return false;
                    }
                    record.append(text);
                }
            }
            records.append(record);
        }
        QJsonObject g;
        g["header"] = header;
        g["records"] = records;
        groups.append(g);
    }
    root["groups"] = groups;
    *json = QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
    return true;
}

bool data_set_from_json(const std::string &json, DataSet *set, std::string *error) {
    QJsonParseError parse_error;
    QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &parse_error);
    if (document.isNull()) {
        *error = "not a data set file: " + parse_error.errorString().toStdString() + " at byte " +
                 std::to_string(parse_error.offset);
        return false;
    }
    QJsonObject root = document.object();
    // For a document that is an array, object() gives an empty object, so reading it before the
    // isObject test does no harm.
    if (!document.isObject() || root["format"].toString() != kFormat) {
        *error = "not a data set file (no \"format\": \"" + std::string(kFormat) + "\")";
        return false;
    }
    // A version that is absent or not an integer reads as -1 and is refused like any other unknown
    // one.
    if (root["version"].toInt(-1) != kVersion) {
        *error = "unsupported data set file version";
        return false;
    }
    // Types are tested before use because toString and toArray quietly give empty results for a
    // value of the wrong type.
    if (!root["bench"].isString() || !root["mode"].isString() || !root["groups"].isArray()) {
        *error = "a data set file needs \"bench\", \"mode\" and \"groups\"";
        return false;
    }
    // The header goes through the stream parser: a file is checked as
    // strictly as a stream, and a hand-edited one cannot build a data set
    // the stream could not.
    StreamParser parser;
    // The results of the parser calls are not looked at one by one. The loops stop once failed()
    // is true, and finish() below decides and supplies the message.
    parser.item("GRAPHICS_IDENTIFY " + quoted(from_string(root["bench"].toString())));
    parser.item("GRAPHICS_MODE " + quoted(from_string(root["mode"].toString())));
    const QJsonArray groups = root["groups"].toArray();
    for (qsizetype g = 0; g < groups.size() && !parser.failed(); ++g) {
        // An entry that is not an object becomes an empty one here, and the next test then refuses
        // it.
        QJsonObject group = groups[g].toObject();
        if (!group["header"].isArray() || !group["records"].isArray()) {
            *error = "group " + std::to_string(g + 1) + " needs \"header\" and \"records\" arrays";
            return false;
        }
        parser.item("GRAPHICS_MGBEGIN");
        for (const QJsonValue &line : group["header"].toArray()) {
            if (!line.isString()) {
                *error = "group " + std::to_string(g + 1) + ": a header line that is not a string";
                return false;
            }
            std::string text = from_string(line.toString());
            // rfind from position 0 is a prefix test. The last prefix covers both GRAPHICS_MGBEGIN
            // and GRAPHICS_MGEND, which only this function may send, so that each JSON group stays
            // exactly one parser group.
            if (text.rfind("GRAPHICS_DATA", 0) == 0 || text.rfind("GRAPHICS_BINARY", 0) == 0 ||
                text.rfind("GRAPHICS_MG", 0) == 0) {
                *error = "group " + std::to_string(g + 1) + ": records and group bounds do not belong in \"header\"";
                return false;
            }
            parser.item(text);
        }
        const Group *open = parser.open_group();
        if (!open) break;
        // A copy taken once the header is complete, so the loop does not lean on the parser's own
        // group while records are being added to it.
        const std::vector<Field> fields = open->fields;
        const QJsonArray records = group["records"].toArray();
        for (qsizetype r = 0; r < records.size() && !parser.failed(); ++r) {
            std::string where = "group " + std::to_string(g + 1) + " record " + std::to_string(r + 1);
            // The length is checked first because the loop below indexes the record by field.
            // Positions in messages count from 1, so the first record of the first group is "group
            // 1 record 1".
            if (!records[r].isArray() || records[r].toArray().size() != static_cast<qsizetype>(fields.size())) {
                *error = where + ": not an array of " + std::to_string(fields.size()) + " values";
                return false;
            }
            const QJsonArray record = records[r].toArray();
            std::vector<RecordValue> values(fields.size());
            for (std::size_t f = 0; f < fields.size(); ++f) {
                std::string why;
                if (!value_from_json(record[static_cast<qsizetype>(f)], fields[f].type, &values[f], &why)) {
                    *error = where + " value " + std::to_string(f + 1) + ": " + why;
                    return false;
                }
            }
            // values is built afresh for each record, so it can be moved away here.
            parser.record(std::move(values));
        }
        parser.item("GRAPHICS_MGEND");
    }
    if (!parser.finish()) {
        *error = "the data set in the file is not valid: " + parser.error();
        return false;
    }
    *set = parser.take();
    return true;
}

bool save_data_set(const DataSet &set, const std::string &path, std::string *error) {
    std::string json;
    // The document is complete in memory before the file is opened, so a set that cannot be
    // written never touches the disk.
    if (!data_set_to_json(set, &json, error)) return false;
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString().toStdString();
        return false;
    }
    file.write(json.data(), static_cast<qint64>(json.size()));
    // QSaveFile writes to a temporary file and replaces the target only here. An earlier write
    // error also makes commit fail, which is why the write above is not checked separately.
    if (!file.commit()) {
        *error = file.errorString().toStdString();
        return false;
    }
    return true;
}

bool load_data_set(const std::string &path, DataSet *set, std::string *error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString().toStdString();
        return false;
    }
    if (file.size() > kMaxDataSetFileBytes) {
        *error = "the file is larger than " + std::to_string(kMaxDataSetFileBytes >> 20) + " MB";
        return false;
    }
    // Asks for one byte more than the limit, because the file may have grown since its size was
    // read or may not report a true size. That extra byte is enough to notice it.
    QByteArray bytes = file.read(kMaxDataSetFileBytes + 1);
    if (bytes.size() > kMaxDataSetFileBytes) {
        *error = "the file is larger than " + std::to_string(kMaxDataSetFileBytes >> 20) + " MB";
        return false;
    }
    return data_set_from_json(bytes.toStdString(), set, error);
}

}  // namespace zuvovaz
