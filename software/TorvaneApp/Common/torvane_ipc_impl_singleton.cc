#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"

#include <unistd.h>

#include "platform/base/lazy_instance.h"
#include "platform/base/logging.h"
#include "platform/os/program_folder.h"

const char kTorvaneChannelName[] = "TorvaneServer";

namespace {
base::LazyInstance<TorvaneIPCImpl> g_ipc_impl = LAZY_INSTANCE_INITIALIZER;
}  // namespace

TorvaneIPCImpl::TorvaneIPCImpl() = default;

TorvaneIPCImpl::~TorvaneIPCImpl() {
  if (!ipc_channel_) return;
  if (ipc_listener_ && ipc_listener_->sender() == ipc_channel_.get()) ipc_listener_->set_sender(nullptr);
  const scoped_refptr<base::SingleThreadTaskRunner> runner = ipc_channel_->task_runner();
  if (!runner || runner->BelongsToCurrentThread()) return;  // deleted here, with the pointer
  IPC::Channel* channel = ipc_channel_.release();
  // A thread that has ended has no loop to stop watching in; its channel is left to the exit.
  if (!runner->DeleteSoon(FROM_HERE, channel)) LOG(WARNING) << "IPC channel left open at exit";
}

TorvaneIPCImpl* TorvaneIPCImpl::GetInstance() { return g_ipc_impl.Pointer(); }

bool TorvaneIPCImpl::Connect() {
  auto channel = std::make_unique<IPC::Channel>(kTorvaneChannelName, mode_, ipc_listener_);
  if (peer_check_) channel->SetPeerCheck(peer_check_);
  if (mode_ == IPC::Channel::MODE_SERVER)
    channel->SetPreferredPeer(preferred_peer_ ? preferred_peer_ : IsInstalledServicePeer);
  Close();
  ipc_channel_ = std::move(channel);
  CHECK_OR_RETURN(ipc_channel_, false);
  const bool connected = ipc_channel_->Connect();
  CHECK_OR_RETURN(ipc_listener_, connected);
  ipc_listener_->set_sender(ipc_channel_.get());
  return connected;
}

void TorvaneIPCImpl::Reconnect() {
  Close();
  Connect();
}

void TorvaneIPCImpl::Close() {
  if (!ipc_channel_) return;
  if (ipc_listener_ && ipc_listener_->sender() == ipc_channel_.get()) ipc_listener_->set_sender(nullptr);
  ipc_channel_->Close();
  ipc_channel_.reset();
}

bool TorvaneIPCImpl::SendUpdateConfirm() { return SendCommand(ipc_channel_.get(), kCmdUpdateConfirm); }

bool IsInstalledServicePeer(const IPC::PeerCredentials& peer) {
  // The program file alone proves nothing: any user may run it, or load more into it.
  if (peer.uid != 0) return false;
  if (geteuid() != 0) return true;
  constexpr char kService[] = "TorvaneDaemonService";
  if (IPC::PeerRunsProgram(peer, os::ProgramFolderPath(kService))) return true;
  // An update puts a new program folder in place of the old one while the service runs on: the
  // old folder is left under the staged name beside it and then removed, so the service runs a
  // file last there until it restarts.
  return IPC::PeerRanRemovedProgram(peer, os::GetProgramFolder() + kStagedProgramFolderSuffix + "/" + kService);
}
