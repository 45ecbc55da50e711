#include "transport_error.h"

#include <curl/curl.h>

namespace quorvane {
namespace {

const char* whatHappened(int code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "catálogo não encontrado: o nome do servidor não foi resolvido";
        case CURLE_COULDNT_CONNECT:
            return "não foi possível conectar ao catálogo";
        case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073E00
        case CURLE_SSL_CACERT:  // a code of its own before libcurl 7.62
#endif
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return "o certificado do catálogo não é confiável; a conexão foi recusada";
        case CURLE_SSL_CONNECT_ERROR:
            return "falha ao estabelecer a conexão segura com o catálogo";
        // Every request is limited to https and the build accepts no other
        // address: only a misbuilt installer gets here.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "o endereço do catálogo não é https; nada foi enviado";
        case CURLE_PARTIAL_FILE:
            return "a resposta do catálogo chegou incompleta: a conexão caiu no meio";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return "a conexão com o catálogo caiu antes da resposta";
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
            return "o catálogo deu uma resposta inválida";
        default:
            return "falha de comunicação com o catálogo";
    }
}

}  // namespace

std::string describeTransportFailure(int curlCode, const std::string& detail) {
    std::string text = whatHappened(curlCode);
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

}  // namespace quorvane
