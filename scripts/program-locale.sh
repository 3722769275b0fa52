# The locale scripts/run starts the programs in (sourced, bash).
#
# A fresh machine often has no locale of its own (nothing set, C, C.UTF-8,
# POSIX): the toolkit's dialogs then come in English and the shares read
# "55.00%". When the locale the programs would get for their messages and for
# their numbers names no language, they start in pt_BR.UTF-8; a language in
# effect for either is kept, and so is one an LC_ variable sets for its own part.

# True when a locale variable's value names no language.
qjv_names_no_language() {
  case "$1" in
    "" | C | POSIX | C.*) return 0 ;;
    *) return 1 ;;
  esac
}

# True when both the messages' and the numbers' locale, as the C library
# resolves them (LC_ALL, then LC_MESSAGES or LC_NUMERIC, then LANG), name no
# language.
qjv_locale_names_no_language() {
  qjv_names_no_language "${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}" &&
    qjv_names_no_language "${LC_ALL:-${LC_NUMERIC:-${LANG:-}}}"
}

# Starts the programs in pt_BR.UTF-8 when the environment names no language:
# LANG becomes pt_BR.UTF-8 and the LC_ variables that name no language are
# dropped, so that they do not override it; any LC_ variable that names a
# language (dates in another locale, say) keeps its precedence.
qjv_choose_locale() {
  qjv_locale_names_no_language || return 0
  local name
  for name in $(compgen -e); do
    case "$name" in
      LC_*) if qjv_names_no_language "${!name}"; then unset "$name"; fi ;;
    esac
  done
  export LANG=pt_BR.UTF-8
}
