// The tie between one entity and one attribute log: its id there, its role, and its flow.
#pragma once

#include <Kiv/log/Flags.h>
#include <Kiv/log/FlowOut.h>
#include <Kiv/log/Out.h>

namespace Kiv {

/// Of the two adapters that an entity has on a connection, one is the source's and one is the proxy's. The source's
/// lets its entity die and then says so; the proxy's keeps its entity until then, so every id that arrives has a
/// meaning.
class StreamAdapter : public PtrInterface::NotifieeConst {
public:
  enum SyncMode : U32 { unsynchronized, synchronized, resynchronizing };
  enum AttrTransactionType : U32 { beginTransaction, abortTransaction, endTransaction };
  struct DeserializationOptions {};

  /// Raises a range exception for a number that is no mode.
  static SyncMode SyncModeInstance(U32 number);

  bool isStreamAdapter() const final { return true; }
  Entity* kivNotifierEntity() const { return static_cast<Entity*>(kivRawNotifier()); }

  NboAttrLog::Schema const& schema() const { return schema_; }
  EntityId entityId() const { return id_; }
  /// These are null once the adapter has left its output.
  NboAttrLog::Out* nboAttrLogOut() const { return out_; }
  NboAttrLog::Demuxer* streamDemuxer() const { return out_ ? out_->demuxer() : nullptr; }
  /// What the maker of the adapter has tied it to. Its members get the same.
  PtrInterface* msgChannel() const { return msgChannel_; }
  SyncMode syncMode() const { return syncMode_; }

  Kiv_BitSet kiv_bitSet() const { return flags_; }
  void notificationFlagsIs(Kiv_BitSet flags);
  bool isProxy() const { return flags_.any(Kiv_BitSet::proxy); }
  /// Whether the entity is the top of a mounted tree.
  bool isMounted() const { return mounted_; }

  /// Null while nothing waits to be sent.
  Kiv::Ptr<NboAttrLog::FlowOut> flowOut() const { return flow_; }
  bool continueFlowOut() const { return out_ && out_->hasSufficientBuffer(); }

  /// A setter that works on a read-only object also works through a read-only mount.
  static bool readOnlyRemoteOk(NboAttrLog::LoggedAttr const& attr) { return attr.spec.constSetter; }
  [[noreturn]] void doThrowReadOnly(KivAttr const& attr) const;

protected:
  StreamAdapter(Kiv_BitSet flags, Entity& entity, EntityId id, NboAttrLog::Out& out, PtrInterface* msgChannel);

  Entity& entity() const { return *kivNotifierEntity(); }
  bool is(U32 bits) const { return flags_.any(bits); }
  bool isSending() const { return !is(Kiv_BitSet::muted) && is(Kiv_BitSet::streaming); }

  Kiv_BitSet flags_;
  NboAttrLog::Schema const& schema_;
  EntityId id_;
  NboAttrLog::Out* out_;
  PtrInterface* msgChannel_;
  Kiv::Ptr<NboAttrLog::FlowOut> flow_;
  SyncMode syncMode_ = unsynchronized;
  bool mounted_ = false;
};

} // namespace Kiv
