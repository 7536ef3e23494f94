#pragma once

#include <QMetaType>
#include <QString>

#include <libssh2.h>
#include <libssh2_sftp.h>

// One recording to copy: its remote path and what the SFTP stat said about it.
// Without LIBSSH2_SFTP_ATTR_SIZE in attrs.flags the size is not known yet.
struct sftp_file_info {
    QString path;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
};

Q_DECLARE_METATYPE(sftp_file_info)
