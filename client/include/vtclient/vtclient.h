/* libvtclient: a client of VTServer, the server that shares a hardware key
 * with programs on the network.
 *
 * A session talks to one server at a time out of the list it was opened
 * with: it connects to the first that answers, and when the connection
 * drops it connects again (to the same server or the next one) and logs in
 * again before the next request, until the reconnect deadline has passed.
 * READ, SERIAL, STATUS, RANDOM, CRYPT and TOUCH are repeated once on the new
 * connection; LOGIN, VERIFY, CHECK and raw requests are not (the caller sees
 * the failure; the next request connects again); a WRITE whose answer was
 * lost is never repeated: it fails with VTC_E_WRITE_UNKNOWN. An answer is
 * always the caller's, a refusal too ("the key does not answer" included):
 * it is never a reason to change servers.
 *
 * Thread safety: every call on a session takes a lock inside it, so one
 * session may be shared by threads (their requests then take turns); calls
 * on different sessions never wait for each other. A vtc_config is not
 * locked: fill it in one thread before opening.
 *
 * Secrets: the access code and identifier of a successful login are kept in
 * the session's memory to log in again after a reconnect, and wiped when the
 * session logs out or is closed. Nothing here writes them anywhere.
 *
 * Every request returns VTC_OK when it got what it asked for, VTC_E_REFUSED
 * when the key or the server answered with a refusal (the reply holds the
 * answer), or another VTC_E_* number; vtc_strerror names each, and
 * vtc_last_error tells the last failure in words, naming the server.
 */
#ifndef VTCLIENT_VTCLIENT_H
#define VTCLIENT_VTCLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VTC_API __attribute__((visibility("default")))

/* Errors: the numbers never change. */
enum {
  VTC_OK = 0,
  VTC_E_REFUSED = 1,        /* the key or the server refused; see the reply */
  VTC_E_ARGUMENT = 2,       /* an argument is out of range or missing */
  VTC_E_NO_SERVER = 3,      /* the configuration names no server */
  VTC_E_CONNECT = 4,        /* no server answered within the deadline */
  VTC_E_NOT_CONNECTED = 5,  /* the connection dropped; reconnecting is off */
  VTC_E_CLOSED = 6,         /* the connection closed before the answer */
  VTC_E_NO_ANSWER = 7,      /* no answer within the timeout */
  VTC_E_BAD_ANSWER = 8,     /* bytes came that are not a valid answer */
  VTC_E_NOT_SENT = 9,       /* the request could not be sent */
  VTC_E_WRITE_UNKNOWN = 10, /* a WRITE's answer was lost: it may or may not have been applied */
  VTC_E_TLS = 11,           /* TLS failed for another cause */
  VTC_E_TLS_CERTIFICATE_REQUIRED = 12, /* the server requires a client certificate */
  VTC_E_TLS_CERTIFICATE_REFUSED = 13,  /* the server refused the client certificate */
  VTC_E_TLS_UNKNOWN_CA = 14,           /* the server's certificate is of an unknown CA */
  VTC_E_TLS_NAME_MISMATCH = 15,        /* the server's certificate is for another name */
  VTC_E_TLS_CERTIFICATE_INVALID = 16,  /* the server's certificate fails otherwise */
  VTC_E_TLS_NOT_TLS = 17,              /* the port does not speak TLS */
  VTC_E_TLS_VERSION = 18,              /* the server does not offer TLS 1.3 */
  VTC_E_LOGGED_OUT = 19,               /* the session ended with vtc_logout */
  VTC_E_NO_MEMORY = 20
};

/* The two command families. */
enum { VTC_COMMAND_SET = 0, VTC_LEGACY = 1 };

/* How the exchange went (vtc_reply.status). */
enum {
  VTC_REPLY_ANSWERED = 0, /* an answer frame came */
  VTC_REPLY_SENT = 1,     /* sent; never answered by design (TOUCH) */
  VTC_REPLY_CLOSED = 2,   /* the server closed the connection (LOGOUT expects it) */
  VTC_REPLY_NO_ANSWER = 3,
  VTC_REPLY_BAD_ANSWER = 4,
  VTC_REPLY_NOT_SENT = 5,
  VTC_REPLY_NOT_CONNECTED = 6
};

/* Whether the request got what it asked for (vtc_reply.outcome). */
enum { VTC_ACCEPTED = 0, VTC_REFUSED = 1, VTC_FAILED = 2 };

#define VTC_DEFAULT_PORT 4954
#define VTC_MAX_FRAME 288
#define VTC_DATA_OFFSET 36 /* an answer's data start here in the frame */
#define VTC_MAX_WRITE 248  /* bytes of one WRITE */

/* What one request brought back. */
typedef struct vtc_reply {
  int status;
  int outcome;
  int32_t answer;               /* the answer's code; 0 when none came */
  int32_t result;               /* the signed number at offset 32; 0 when absent */
  int has_result;               /* the answer is long enough to hold a result */
  uint32_t length;              /* the answer's length: frame[0 .. length-1] are valid */
  uint8_t frame[VTC_MAX_FRAME]; /* the answer in the clear */
} vtc_reply;

typedef struct vtc_config vtc_config;
typedef struct vtc_session vtc_session;

/* The library's version, "2.0.0". */
VTC_API const char* vtc_version(void);
/* The text of an error number. Never NULL. */
VTC_API const char* vtc_strerror(int error);

/* --- Configuration ---------------------------------------------------- */
VTC_API vtc_config* vtc_config_new(void);
VTC_API void vtc_config_free(vtc_config* config);
/* A server as "HOST", "HOST:PORT", "[IPV6]:PORT" (port 4954 when left out).
 * Servers are tried in the order added; a name's addresses in the
 * resolver's order. */
VTC_API int vtc_config_add_server(vtc_config* config, const char* server);
/* TLS 1.3 to every server. ca_file: PEM of the CAs the server must chain
 * to (NULL: the system's); cert_file and key_file: this client's
 * certificate and key (NULL: none; key NULL: in cert_file); server_name:
 * the name the certificate must carry (NULL: the host connected to). */
VTC_API int vtc_config_set_tls(vtc_config* config, const char* ca_file, const char* cert_file,
                               const char* key_file, const char* server_name);
/* Milliseconds for each connect and each answer (default 5000). */
VTC_API int vtc_config_set_timeout(vtc_config* config, int milliseconds);
/* Milliseconds a dropped connection is tried again, every server in turn,
 * before a request fails (default 10000); 0: never connect again. */
VTC_API int vtc_config_set_reconnect(vtc_config* config, int deadline_milliseconds);

/* --- Sessions (open functions: vtclient_open.cc) ----------------------- */
/* Connects to the first server that answers. *session is set whatever the
 * result (NULL only when out of memory): read vtc_last_error, then
 * vtc_close it. A session that did not connect connects on its first
 * request, within the reconnect deadline. */
VTC_API int vtc_open(const vtc_config* config, vtc_session** session);
/* Opens a session to any server that announces the instance name
 * `instance` on the local network (DNS-SD, through avahi-daemon; NULL or
 * "": any server at all), as vtc_open does: browses for at most
 * wait_milliseconds (less once avahi-daemon has told what it knows, about a
 * second), then tries each server found at each of its addresses, followed
 * by the servers the configuration names. With TLS set only TLS ports are
 * taken, their certificate checked against vtc_config_set_tls's server_name
 * (else the address); without, only clear ports. The servers are found
 * once: a reconnect tries the same ones. None found and none named:
 * VTC_E_NO_SERVER, vtc_last_error saying why. */
VTC_API int vtc_open_instance(const vtc_config* config, const char* instance, int wait_milliseconds,
                              vtc_session** session);
/* Ends the connection (without LOGOUT) and wipes the kept login. NULL is fine. */
VTC_API void vtc_close(vtc_session* session);
/* The last failure in words ("127.0.0.1:4954: cannot connect: ..."); "" when none. */
VTC_API const char* vtc_last_error(vtc_session* session);
/* "HOST:PORT" of the present connection's server; "" when not connected. */
VTC_API const char* vtc_server(vtc_session* session);
/* 1 while connected. */
VTC_API int vtc_connected(vtc_session* session);
/* How often the session connected again after its connection dropped. */
VTC_API int vtc_reconnects(vtc_session* session);

/* --- Requests: reply may be NULL when only the error matters ----------- */
/* name: up to 16 bytes; id: up to 8 bytes (id_size of them). */
VTC_API int vtc_login(vtc_session* session, int family, const char* name, const uint8_t* id,
                      size_t id_size, uint16_t code, vtc_reply* reply);
VTC_API int vtc_verify(vtc_session* session, int family, const uint8_t* id, size_t id_size,
                       uint16_t code, vtc_reply* reply);
VTC_API int vtc_check(vtc_session* session, int family, vtc_reply* reply);
/* Never answered: VTC_OK once sent. */
VTC_API int vtc_touch(vtc_session* session, int family, vtc_reply* reply);
/* The data are the reply's frame from VTC_DATA_OFFSET, `count` bytes. */
VTC_API int vtc_read(vtc_session* session, int family, uint16_t start, uint16_t count,
                     vtc_reply* reply);
VTC_API int vtc_write(vtc_session* session, int family, uint16_t start, const uint8_t* data,
                      size_t size, vtc_reply* reply);
/* The serial number is the reply's data. */
VTC_API int vtc_serial(vtc_session* session, int family, vtc_reply* reply);
/* The command set answers a 32-bit value, the legacy family 8 bytes. */
VTC_API int vtc_random(vtc_session* session, int family, uint32_t seed, vtc_reply* reply);
/* The result holds the device status (bits 8..23) and the session count (bits 0..7). */
VTC_API int vtc_status(vtc_session* session, int family, vtc_reply* reply);
/* Legacy only: the key transforms an 8-byte block. */
VTC_API int vtc_crypt(vtc_session* session, uint16_t first, uint16_t second, const uint8_t block[8],
                      vtc_reply* reply);
/* Ends the session: the server closes the connection; no reconnect follows. */
VTC_API int vtc_logout(vtc_session* session, int family, vtc_reply* reply);
/* Any code with its fields from offset 32 (at most 256 bytes); never repeated. */
VTC_API int vtc_raw(vtc_session* session, int32_t code, const uint8_t* fields, size_t size,
                    vtc_reply* reply);

#ifdef __cplusplus
}
#endif

#endif /* VTCLIENT_VTCLIENT_H */
