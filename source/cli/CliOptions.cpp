/*
 * Parses the zelvora-cli command line into a CliOptions in one pass of Reader over the arguments.
 * Read sorts each argument into a file name or an option. ReadOption splits off an inline value or
 * takes the next argument, then writes either a field or the error text. The loop stops at the
 * first error. At the end any error makes the action Invalid, and a Run needs exactly one file
 * name.
 */
#include "cli/CliOptions.h"

#include <charconv>

namespace zelvora {

namespace {

// Accepts only a whole decimal number within [minimum, maximum]. For example, "80" gives 80, while
// "80x", "", "+80" and values beyond int32 are refused.
std::optional<int32_t> ParseNumber(const std::string& text, int32_t minimum, int32_t maximum) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

// Maps names to the numbers CliOptions::algorithm keeps. Any other spelling, including other
// letter case, is refused.
std::optional<int32_t> ParseAlgorithm(const std::string& name) {
    if (name == "rarest")
        return 0;
    if (name == "random")
        return 1;
    if (name == "sequential")
        return 2;
    return std::nullopt;
}

// Walks the arguments; "--name=value", "--name value", "-n value" and "-nvalue" all work.
class Reader {
  public:
    explicit Reader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    CliOptions Read() {
        CliOptions options;
        options.action = CliOptions::Action::Run;
        std::vector<std::string> files;
        bool optionsEnded = false;
        // Ends at the first error, so later arguments are neither read nor reported.
        for (index_ = 0; index_ < arguments_.size() && options.error.empty(); ++index_) {
            const std::string& argument = arguments_[index_];
            // A lone "-", an empty argument, anything after "--" and each word not starting with a
            // dash count as file names.
            if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
                files.push_back(argument);
            } else if (argument == "--") {
                optionsEnded = true;
            } else {
                ReadOption(argument, options);
            }
        }
        if (!options.error.empty()) {
            options.action = CliOptions::Action::Invalid;
        } else if (options.action == CliOptions::Action::Run) {
            if (files.size() != 1) {
                options.action = CliOptions::Action::Invalid;
                options.error =
                    files.empty() ? "falta el archivo .torrent" : "indica un solo archivo .torrent";
            } else {
                options.torrentPath = files.front();
            }
        }
        return options;
    }

  private:
    void ReadOption(const std::string& argument, CliOptions& options) {
        std::string name = argument;
        std::optional<std::string> inlineValue;
        // Only long names take "=value". Without "=", a long name's value comes from the next
        // argument.
        if (argument.starts_with("--")) {
            std::size_t equals = argument.find('=');
            if (equals != std::string::npos) {
                name = argument.substr(0, equals);
                inlineValue = argument.substr(equals + 1);
            }
        } else if (argument.size() > 2) {
            name = argument.substr(0, 2);
            inlineValue = argument.substr(2);
        }
        // Flags accept no value at all: "--seed=1" and even "--seed=" are errors, not a true.
        auto flag = [&](bool& target) {
            if (inlineValue) {
                options.error = "la opción " + name + " no lleva valor";
            } else {
                target = true;
            }
        };
        if (name == "-h" || name == "--help") {
            // Help and Version only replace Run, so whichever of them comes first is kept.
            if (options.action == CliOptions::Action::Run)
                options.action = CliOptions::Action::Help;
        } else if (name == "--version") {
            if (options.action == CliOptions::Action::Run) {
                options.action = CliOptions::Action::Version;
            }
        } else if (name == "--seed") {
            flag(options.seed);
        } else if (name == "--yes") {
            flag(options.answerYes);
        } else if (name == "--no") {
            // --no clears answerYes, so when both --yes and --no are given the later one wins.
            bool no = false;
            flag(no);
            if (no)
                options.answerYes = false;
        } else if (name == "-q" || name == "--quiet") {
            flag(options.quiet);
        } else if (name == "-d" || name == "--dir") {
            // Without an inline value the next argument is taken as is, so "-d -q" makes "-q" the
            // folder.
            if (auto value = Value(name, inlineValue, options)) {
                if (value->empty()) {
                    options.error = "la carpeta de descarga está vacía";
                } else {
                    options.downloadDir = *value;
                }
            }
        } else if (name == "-p" || name == "--port") {
            if (auto value = Value(name, inlineValue, options)) {
                // A failed parse leaves port empty, and the error set beside it turns the whole
                // result Invalid.
                options.port = ParseNumber(*value, 1, 65535);
                if (!options.port)
                    options.error = "puerto no válido: " + *value;
            }
        } else if (name == "-u" || name == "--upload-limit") {
            if (auto value = Value(name, inlineValue, options)) {
                // 0 passes here; it is the unlimited value.
                options.uploadLimitKiB = ParseNumber(*value, 0, 9999);
                if (!options.uploadLimitKiB) {
                    options.error = "límite de subida no válido (0 a 9999 KB/s): " + *value;
                }
            }
        } else if (name == "-a" || name == "--algorithm") {
            if (auto value = Value(name, inlineValue, options)) {
                options.algorithm = ParseAlgorithm(*value);
                if (!options.algorithm) {
                    options.error = "algoritmo no válido (rarest, random o sequential): " + *value;
                }
            }
        } else {
            // The whole argument is quoted, so "--foo=1" is reported with its value.
            options.error = "opción desconocida: " + argument;
        }
    }

    std::optional<std::string> Value(const std::string& name,
                                     const std::optional<std::string>& inlineValue,
                                     CliOptions& options) {
        // An inline value is returned even when empty, so "--dir=" reaches the empty-folder check
        // instead of taking the next argument.
        if (inlineValue)
            return inlineValue;
        // The option is the last argument, so there is nothing to take as its value.
        if (index_ + 1 >= arguments_.size()) {
            options.error = "la opción " + name + " necesita un valor";
            return std::nullopt;
        }
        // Advances index_ past the consumed value, so Read's loop does not also count it as a file
        // name.
        return arguments_[++index_];
    }

    const std::vector<std::string>& arguments_;
    std::size_t index_ = 0;
};

}  // namespace

CliOptions CliOptions::Parse(const std::vector<std::string>& arguments) {
    // Reader keeps only a reference to arguments, which is valid for the length of this call.
    return Reader(arguments).Read();
}

std::string CliOptions::Usage() {
    return "Uso: zelvora-cli [opciones] ARCHIVO.torrent\n"
           "\n"
           "Descarga los archivos de un torrent y sale al terminar (o sigue sembrando con "
           "--seed).\n"
           "\n"
           "Opciones:\n"
           "  -d, --dir CARPETA        carpeta de descarga (por defecto, la carpeta actual)\n"
           "  -p, --port N             puerto de escucha para otros usuarios\n"
           "  -u, --upload-limit N     límite de subida en KB/s (0 = sin límite)\n"
           "  -a, --algorithm A        orden de descarga: rarest, random o sequential\n"
           "      --seed               seguir sembrando al completar la descarga\n"
           "      --yes                responder sí a las preguntas (cambiar el tamaño de un\n"
           "                           archivo, seguir tras un error)\n"
           "      --no                 responder no a las preguntas (por defecto)\n"
           "  -q, --quiet              no mostrar el progreso, solo los errores\n"
           "  -h, --help               mostrar esta ayuda\n"
           "      --version            mostrar la versión\n"
           "\n"
           "Las opciones valen solo para esta ejecución; la configuración guardada no cambia.\n"
           "Códigos de salida: 0 descarga completa, 1 error, 2 línea de órdenes incorrecta,\n"
           "130/143 interrumpido (Ctrl-C / SIGTERM) antes de completar.\n";
}

}  // namespace zelvora
